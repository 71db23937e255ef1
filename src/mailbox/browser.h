// View: fetch header and first lines of every message, log off, then show each and ask.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

void viewMessages();
// The delete-or-next prompt: "D" marks n for deletion; Enter or "N" goes on.
void askDeleteOrNext(std::int32_t n);
// True for the names of this program's capture files: a message number and ".tmp" or ".siz", any case.
bool isCaptureFileName(const ShortText& name);

} // namespace quillbox
