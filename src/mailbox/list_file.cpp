#include "mailbox/list_file.h"

#include "support/safe_file.h"

namespace quillbox {

ListFile::ListFile(const char* path, bool create) {
    file_ = openSafeFile(path, create ? SafeMode::createNewPrivate : SafeMode::readWrite).file;
    if (file_ != nullptr && !lockFile(file_, true)) close();
}

ListFile::~ListFile() { close(); }

bool ListFile::close() {
    if (file_ == nullptr) return true;
    const bool flushed = std::fflush(file_) == 0; // written out before another run can take the lock
    unlockFile(file_);
    const bool ok = std::fclose(file_) == 0 && flushed;
    file_ = nullptr;
    return ok;
}

} // namespace quillbox
