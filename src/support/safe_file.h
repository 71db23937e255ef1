// The one way the program opens a file it writes: never through a symbolic link (or, on Win32, any
// reparse point) in the file's place, and a file it creates is readable and writable by its owner alone
// (POSIX mode 0600; Win32 an access list admitting the owner alone). One file per platform implements it
// (safe_file_posix.cpp, safe_file_win32.cpp). Paths are the bytes the program was given or built; on
// Win32 they are read as UTF-8 where they are not plain ASCII.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quillbox {

enum class SafeMode {
    append,           // write at the end; created when absent
    createTruncate,   // write from the start; created when absent, emptied when present
    createNewPrivate, // read and write a NEW file; fails when anything (a file, a link) has the name
    readWrite,        // read and write an existing file; fails when there is none
    readOnly,         // read an existing file; fails when there is none
};

struct SafeOpen {
    std::FILE* file = nullptr; // null when the open failed; the caller closes it with std::fclose
    bool created = false;      // this open created the file
    std::string why;           // the system's words for a failure, without a full stop
};

// Opens path as mode says. A symbolic link or reparse point at path, or a directory, makes it fail.
SafeOpen openSafeFile(const std::string& path, SafeMode mode);

// Writes what the stream holds buffered and asks the system to put it on the disk; false, with why,
// when either fails.
bool flushToDisk(std::FILE* file, std::string& why);

// Puts the file at from in the place of to, replacing what is there, so that a reader finds the old file
// or the new one and never half of either. False, with why, when the system refuses (from then stays).
bool moveOver(const std::string& from, const std::string& to, std::string& why);

// Writes bytes as the whole of path: into a NEW owner-only file beside it (path and ".new"; one left by a
// run that was killed is removed first), put on the disk, then moved over path in one step, so a reader
// finds the old file or the new one, never half of either, and the file never keeps wider rights. False,
// with the system's words in why, on any failure: the new file is then gone and path is as it was.
bool replaceWholeFile(const std::string& path, std::string_view bytes, std::string& why);
// The whole of an existing file, opened without following a link; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& bytes);

// An exclusive lock on an open file, between processes: wait says whether to wait for another holder or
// to fail at once. Closing the file releases it; unlockFile does so earlier. False when it is not taken.
bool lockFile(std::FILE* file, bool wait);
void unlockFile(std::FILE* file);

// A run's hold on a folder: a lock file there, kept open and locked for the object's life, so a second
// run in the same folder learns that the first one is still running. The lock file is removed when the
// hold ends (a run that was killed leaves it behind, unlocked and harmless).
class FolderLock {
public:
    enum class State {
        held,    // this object holds the folder
        busy,    // another run holds it
        failed,  // the lock file could not be opened or locked (why says so)
    };
    // Tries once, without waiting, to hold the folder through the lock file at path.
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    State state_ = State::failed;
    std::string why_;
    void* handle_ = nullptr; // the platform's open lock file
};

} // namespace quillbox
