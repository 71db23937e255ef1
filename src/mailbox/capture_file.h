// The View's capture and size files in the current folder, opened through the program's one safe open: a
// link planted in a file's place makes the open fail, never is written through.
#pragma once

#include <cstdio>

namespace quillbox {

// Creates or empties the file at path for writing (created readable by its owner alone); null when that
// cannot be done, a symbolic link at path included.
std::FILE* createCaptureFile(const char* path);

} // namespace quillbox
