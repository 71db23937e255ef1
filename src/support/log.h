// The activity log: one line per failure, appended by a short-lived thread per entry.
#pragma once

#include "support/short_text.h"

namespace quillbox {

// Stores the log's path and the header written when the file is created. Touches no file.
// The first call also makes the program's end wait up to a second for entries still being written.
void openLog(const ShortText& path, const ShortText& header);
// Queues stamp + message as one CR LF line for the log set by openLog at this moment and returns at once.
// A log that cannot be opened or created, a failed write, or a thread that cannot start drops the
// entry silently; later entries try again. Entries written close together may land in either order.
void writeLog(const ShortText& stamp, const ShortText& message);
// Waits at most timeoutMs for entries still being written; true when none is left.
bool waitForLogEntries(int timeoutMs);

} // namespace quillbox
