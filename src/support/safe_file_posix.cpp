#include "support/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbox {

namespace {

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

std::string words(int error) { return std::generic_category().message(error); }

int openNoFollow(const std::string& path, int flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, ownerOnly);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

SafeOpen fail(int error) {
    SafeOpen result;
    result.why = words(error);
    return result;
}

} // namespace

SafeOpen openSafeFile(const std::string& path, SafeMode mode) {
    int flags = 0;
    const char* stdioMode = "r+b";
    switch (mode) {
    case SafeMode::append: flags = O_WRONLY | O_APPEND; stdioMode = "ab"; break;
    case SafeMode::createTruncate: flags = O_WRONLY | O_CREAT | O_TRUNC; stdioMode = "wb"; break;
    case SafeMode::createNewPrivate: flags = O_RDWR | O_CREAT | O_EXCL; break;
    case SafeMode::readWrite: flags = O_RDWR; break;
    case SafeMode::readOnly: flags = O_RDONLY; stdioMode = "rb"; break;
    }
    bool created = false;
    int fd = -1;
    if (mode == SafeMode::append) {
        // Creating it first tells whether this open made the file (the log's header goes only there);
        // when it is there already, it is opened as it is.
        fd = openNoFollow(path, flags | O_CREAT | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = openNoFollow(path, flags);
    } else {
        struct stat before {};
        const bool existed = mode == SafeMode::createTruncate && ::lstat(path.c_str(), &before) == 0;
        fd = openNoFollow(path, flags);
        created = fd >= 0 && (mode == SafeMode::createNewPrivate || (mode == SafeMode::createTruncate && !existed));
    }
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(error);
    }
    // Whatever the umask, a file of ours is exactly owner read and write.
    if (created && ::fchmod(fd, ownerOnly) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(error);
    }
    std::FILE* file = ::fdopen(fd, stdioMode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    SafeOpen result;
    result.file = file;
    result.created = created;
    return result;
}

bool flushToDisk(std::FILE* file, std::string& why) {
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        why = words(errno);
        return false;
    }
    return true;
}

bool moveOver(const std::string& from, const std::string& to, std::string& why) {
    // rename() replaces a link at to, never what it points at.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    why = words(errno);
    return false;
}

bool lockFile(std::FILE* file, bool wait) {
    int result = -1;
    do {
        result = ::flock(::fileno(file), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

void unlockFile(std::FILE* file) { ::flock(::fileno(file), LOCK_UN); }

FolderLock::FolderLock(const std::string& path) : path_(path) {
    // A run that ends removes the lock file before it lets go of it, so a lock taken on a file no longer
    // at the path proves nothing: open the path again and take that one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        SafeOpen opened = openSafeFile(path, SafeMode::append);
        if (opened.file == nullptr) {
            why_ = opened.why;
            state_ = State::failed;
            return;
        }
        if (!lockFile(opened.file, false)) {
            const int error = errno;
            std::fclose(opened.file);
            if (error == EWOULDBLOCK) {
                state_ = State::busy;
            } else {
                why_ = words(error);
                state_ = State::failed;
            }
            return;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(::fileno(opened.file), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            handle_ = opened.file;
            state_ = State::held;
            return;
        }
        std::fclose(opened.file);
    }
    why_ = "the lock file keeps changing";
    state_ = State::failed;
}

FolderLock::~FolderLock() {
    if (handle_ == nullptr) return;
    ::unlink(path_.c_str()); // while still locked: see the constructor
    std::fclose(static_cast<std::FILE*>(handle_));
}

} // namespace quillbox
