// The file-system calls the configuration file needs beyond the program's safe open: putting the new file
// in place and judging who may read it. One file per platform implements them (config_posix.cpp,
// config_win32.cpp). Only src/shell includes this header.
#pragma once

#include <cstdio>
#include <string>

namespace quillbox::configfile {

// Moves the file from over to, replacing a file of that name in one step. False, with the system's words
// for the failure in why, when that fails.
bool replaceFile(const std::string& from, const std::string& to, std::string& why);
// True when the open file's rights let anyone but its owner read, write or run it (POSIX: any bit of
// mode 077). Win32: always false, the file's access list is not judged.
bool othersMayAccess(std::FILE* file);

} // namespace quillbox::configfile
