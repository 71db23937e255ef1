#include "support/platform.h"

#include <windows.h>

namespace quillbox::platform {

ShortText executablePath() {
    char buffer[MAX_PATH + 1];
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // n == size means the path was cut short; a cut path would name the wrong directory.
    if (n == 0 || n >= sizeof buffer) return {};
    return ShortText(std::string_view(buffer, n));
}

bool localDateTime(int& year, int& month, int& day, int& hour, int& minute) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    year = now.wYear;
    month = now.wMonth;
    day = now.wDay;
    hour = now.wHour;
    minute = now.wMinute;
    return true;
}

std::FILE* openForAppend(const char* path) { return std::fopen(path, "ab"); }

} // namespace quillbox::platform
