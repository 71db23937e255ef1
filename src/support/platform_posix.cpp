#include "support/platform.h"

#include <fcntl.h>

#include <climits>
#include <ctime>
#include <unistd.h>

namespace quillbox::platform {

ShortText executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
    return ShortText(std::string_view(buffer, static_cast<std::size_t>(n)));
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

std::FILE* openForAppend(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) ::close(fd);
    return file;
}

} // namespace quillbox::platform
