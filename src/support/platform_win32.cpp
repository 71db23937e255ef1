#include "support/platform.h"

#include <windows.h>

namespace quillbox::platform {

std::string executablePath() {
    // n == size means the path was cut short; a cut path would name the wrong directory, so grow.
    for (DWORD size = MAX_PATH + 1; size <= 0x10000; size *= 2) {
        std::wstring buffer(size, L'\0');
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) return {};
        if (n < size) {
            const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), nullptr, 0,
                                                    nullptr, nullptr);
            if (bytes <= 0) return {};
            std::string path(static_cast<std::size_t>(bytes), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(n), path.data(), bytes, nullptr,
                                  nullptr);
            return path;
        }
    }
    return {};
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

} // namespace quillbox::platform
