// The deletion list's file, opened for reading and writing through the program's one safe open (never
// through a symbolic link), and locked while it is open, so two runs in one folder take turns.
#pragma once

#include <cstdio>

namespace quillbox {

class ListFile {
public:
    // Opens path for reading and writing; create: as a new file (owner-only), failing when anything is
    // there. The lock is taken before the open returns. file() is null when the open failed.
    ListFile(const char* path, bool create);
    ~ListFile();
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    std::FILE* file() const { return file_; }
    // Closes it (and so releases the lock); false when buffered writes could not be completed.
    bool close();

private:
    std::FILE* file_ = nullptr;
};

} // namespace quillbox
