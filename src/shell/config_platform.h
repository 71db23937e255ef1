// The file-system call the configuration file needs beyond the program's safe open: judging who may read
// it. One file per platform implements it (config_posix.cpp, config_win32.cpp). Only src/shell includes
// this header.
#pragma once

#include <cstdio>
#include <string>

namespace quillbox::configfile {

// True when the open file's rights let anyone but its owner read, write or run it (POSIX: any bit of
// mode 077). Win32: always false, the file's access list is not judged.
bool othersMayAccess(std::FILE* file);

} // namespace quillbox::configfile
