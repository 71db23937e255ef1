// The activity log: one line per failure, appended by a short-lived thread per entry.
#pragma once

#include "support/short_text.h"

namespace quillbox {

// Stores the log's path and the header written when the file is created. Touches no file.
void openLog(const ShortText& path, const ShortText& header);
// Queues stamp + message as one CR LF line and returns at once. A log that cannot be opened drops the
// entry silently; later entries try again.
void writeLog(const ShortText& stamp, const ShortText& message);
// Waits at most timeoutMs for entries still being written; true when none is left.
bool waitForLogEntries(int timeoutMs);

} // namespace quillbox
