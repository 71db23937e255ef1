#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/config_platform.h"

namespace quillbox::configfile {

namespace {

bool failed(int error, std::string& why) {
    why = std::generic_category().message(error);
    return false;
}

} // namespace

bool writeNewPrivateFile(const std::string& path, std::string_view bytes, std::string& why) {
    // O_EXCL with O_NOFOLLOW: never writes through a file or link someone else put there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return failed(errno, why);
    int error = 0;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) error = errno; // whatever the umask, exactly owner read and write
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 || failed(error, why);
}

bool replaceFile(const std::string& from, const std::string& to, std::string& why) {
    return std::rename(from.c_str(), to.c_str()) == 0 || failed(errno, why);
}

bool othersMayAccess(std::FILE* file) {
    struct stat st {};
    return ::fstat(::fileno(file), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

} // namespace quillbox::configfile
