// The activity log: one line per failure, appended by a short-lived thread per entry.
#pragma once

#include <string>
#include <string_view>

#include "support/short_text.h"

namespace quillbox {

// Stores the log's path (any length) and the header written when the file is created. Touches no file.
// The first call also makes the program's end wait up to a second for entries still being written.
void openLog(const std::string& path, const ShortText& header);
inline void openLog(const ShortText& path, const ShortText& header) { openLog(path.str(), header); }
// Queues stamp + message as one CR LF line for the log set by openLog at this moment and returns at once.
// A log that cannot be opened or created, a failed write, or a thread that cannot start drops the
// entry silently; later entries try again. Entries reach the file in the order they were queued.
void writeLog(const ShortText& stamp, const ShortText& message);
// The text as the log writes it: every control byte, C0 (and DEL) or C1 (0x80-0x9F, where it is not part
// of a well-formed UTF-8 sequence, and U+0080-U+009F written in UTF-8) becomes one "?", so the log is
// safe to show on any terminal; every other byte, UTF-8 sequences included, stays as it is.
std::string logText(std::string_view text);
// Waits at most timeoutMs for entries still being written; true when none is left.
bool waitForLogEntries(int timeoutMs);

} // namespace quillbox
