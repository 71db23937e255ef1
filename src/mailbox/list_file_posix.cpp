#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "mailbox/list_file.h"

namespace quillbox {

ListFile::ListFile(const char* path, bool create) {
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) != 0 || (file_ = ::fdopen(fd, "r+b")) == nullptr) ::close(fd);
}

ListFile::~ListFile() { close(); }

bool ListFile::close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fclose(file_) == 0; // closing the descriptor releases the lock
    file_ = nullptr;
    return ok;
}

} // namespace quillbox
