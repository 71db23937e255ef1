// The configuration file "quillbox.cfg" (current directory) and the setup dialogue that writes it.
#pragma once

#include "support/short_text.h"

namespace quillbox {

constexpr const char* configFileName = "quillbox.cfg";

// Reads the file into mailboxSettings(); ends the program (code 0) when it cannot be opened; reports the
// first undefined field on standard output. Always true when it returns.
bool loadSettings(const ShortText& fileName);
// The setup dialogue. A completed setup writes the file (0600, replaced atomically) and ends the program
// with code 0; a declined or abandoned one returns.
void runSetup();

} // namespace quillbox
