#include "support/platform.h"

#include <cstddef>
#include <ctime>
#include <unistd.h>

namespace quillbox::platform {

std::string executablePath() {
    // readlink says nothing of a path it had to cut but that it filled the buffer: grow until it fits.
    for (std::size_t size = 256; size <= (std::size_t{1} << 20); size *= 2) {
        std::string buffer(size, '\0');
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
    }
    return {};
}

bool localDateTime(int& year, int& month, int& day, int& hour, int& minute) {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &parts) == nullptr) return false;
    year = parts.tm_year + 1900;
    month = parts.tm_mon + 1;
    day = parts.tm_mday;
    hour = parts.tm_hour;
    minute = parts.tm_min;
    return true;
}

} // namespace quillbox::platform
