// File operations that report failure by their result and never stop the program.
#pragma once

#include <string>

#include "support/short_text.h"

namespace quillbox {

// The directory of the program's own file (real path), ending in the platform's separator ("/" or
// "\\"); empty, meaning the current directory, when the system cannot name the program's file. Whole at
// any length: a folder longer than a ShortText is carried as it is, never cut.
std::string programDir();
// Tests point programDir at a folder of their own (a missing trailing separator is added);
// an empty text goes back to the real one.
void overrideProgramDir(const ShortText& dir);
// True when the file system reports attributes for the name (a directory counts).
bool fileExists(const ShortText& name);
// True when the file was deleted; false for no such file, a directory, no right.
bool eraseFile(const ShortText& name);
// eraseFile for a path of any length.
bool erasePath(const std::string& name);

} // namespace quillbox
