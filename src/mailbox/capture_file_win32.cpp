#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "mailbox/capture_file.h"

namespace quillbox {

std::FILE* createCaptureFile(const char* path) {
    const int fd = _open(path, _O_WRONLY | _O_BINARY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

} // namespace quillbox
