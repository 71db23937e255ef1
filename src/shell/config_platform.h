// The file-system calls the configuration file needs: writing it safely and judging who may read it.
// One file per platform implements them (config_posix.cpp, config_win32.cpp). Only src/shell includes
// this header.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillbox::configfile {

// Creates a NEW file at path, readable and writable by its owner alone, writes bytes into it and closes
// it. False, with the system's words for the failure in why, when the file exists already or any step
// fails; a file that was created but could not be written whole is left for the caller to erase.
bool writeNewPrivateFile(const std::string& path, std::string_view bytes, std::string& why);
// Moves the file from over to, replacing a file of that name in one step. False, with why, when that
// fails.
bool replaceFile(const std::string& from, const std::string& to, std::string& why);
// True when the open file's rights let anyone but its owner read, write or run it (POSIX: any bit of
// mode 077). Win32: always false, the file's access list is not judged.
bool othersMayAccess(std::FILE* file);

} // namespace quillbox::configfile
