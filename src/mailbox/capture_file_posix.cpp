#include <fcntl.h>
#include <unistd.h>

#include "mailbox/capture_file.h"

namespace quillbox {

std::FILE* createCaptureFile(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return file;
}

} // namespace quillbox
