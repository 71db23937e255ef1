#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "mailbox/list_file.h"

namespace quillbox {

namespace {

// A byte range far behind any list's data: locking it makes other runs wait without barring reads.
constexpr DWORD lockOffsetHigh = 1;

HANDLE handleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

} // namespace

ListFile::ListFile(const char* path, bool create) {
    const int flags = _O_RDWR | _O_BINARY | (create ? _O_CREAT | _O_EXCL : 0);
    const int fd = _open(path, flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) return;
    file_ = _fdopen(fd, "r+b");
    if (file_ == nullptr) {
        _close(fd);
        return;
    }
    OVERLAPPED at{};
    at.OffsetHigh = lockOffsetHigh;
    if (!LockFileEx(handleOf(file_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) close();
}

ListFile::~ListFile() { close(); }

bool ListFile::close() {
    if (file_ == nullptr) return true;
    OVERLAPPED at{};
    at.OffsetHigh = lockOffsetHigh;
    UnlockFileEx(handleOf(file_), 0, 1, 0, &at);
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
}

} // namespace quillbox
