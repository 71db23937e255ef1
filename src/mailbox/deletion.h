// The deletion list "todel.dat" in the program's directory and the deferred deletion at Quit.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// programDir followed by "todel.dat".
ShortText deletionListPath();
// Appends n (4 bytes, little-endian) unless listed already; a cut last record is written over. A list that
// cannot be created, opened, read or written is reported (screen line below the prompt, log entry, Enter
// prompt) and the mark does not take effect.
void markForDeletion(std::int32_t n);
// Logs in, sends DELE for every whole record of the list in marking order, then QUIT, so the server removes
// them. A failed step or a refused DELE is shown and logged and ends it without QUIT (the server then keeps
// every message); a list that cannot be opened ends it silently without QUIT. The caller erases the list.
void deleteMarkedMessages();

} // namespace quillbox
