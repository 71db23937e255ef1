// The few operating-system calls the support module needs; one file per platform implements them
// (platform_posix.cpp, platform_win32.cpp). Nothing outside src/support includes this header.
#pragma once

#include <string>

namespace quillbox::platform {

// The full path of the running program's own file, links resolved, at any length (UTF-8 on Win32); empty
// when the system cannot say.
std::string executablePath();

// The local date and time of day now (month 1-12, day 1-31, hour 0-23, minute 0-59).
// False, with the fields untouched, when the system clock or time zone cannot be read.
bool localDateTime(int& year, int& month, int& day, int& hour, int& minute);

} // namespace quillbox::platform
