// The file calls the token file needs; one file per platform implements them (token_file_posix.cpp,
// token_file_win32.cpp). Only src/oauth includes this header.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::oauth::tokenfile {

// The whole file, never through a symbolic link (a reparse point on Win32); false when it cannot be read.
bool readFile(const std::string& path, std::string& bytes);
// Writes bytes to a NEW owner-only file beside path and moves it over path in one step; false, with the
// system's words in why, on any failure (the new file is then removed, the old one is untouched).
bool replacePrivateFile(const std::string& path, std::string_view bytes, std::string& why);

} // namespace quillbox::oauth::tokenfile
