// The deletion list "todel.dat" in the program's directory and the deferred deletion at Quit.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

ShortText deletionListPath();
// Appends n (4 bytes, little-endian) unless listed already. A list that cannot be used is reported and the
// mark does not take effect.
void markForDeletion(std::int32_t n);
// Logs in, sends DELE for every listed number in marking order, then QUIT.
void deleteMarkedMessages();

} // namespace quillbox
