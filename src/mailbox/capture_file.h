// The View's capture and size files in the current folder, opened without following a symbolic link: a
// link planted in a file's place makes the open fail, never is written through. One file per platform.
#pragma once

#include <cstdio>

namespace quillbox {

// Creates or empties the file at path for writing (0644); null when that cannot be done, a symbolic link
// at path included.
std::FILE* createCaptureFile(const char* path);

} // namespace quillbox
