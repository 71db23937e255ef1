// The View's capture files in the current folder: "n.tmp", the TOP reply of message n as the server sent
// it (CR LF after each line), and "n.siz", its LIST reply after the number. This unit owns their names,
// writing, reading back and the sweep at Quit; every open goes through the program's one safe open, so a
// link planted in a file's place makes it fail and is never written or read through.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/short_text.h"

namespace quillbox {

ShortText captureFileName(std::int32_t n); // "n.tmp"
ShortText sizeFileName(std::int32_t n);    // "n.siz"
// True for the names of capture files: a message number (1 to 2^31 - 1, no leading zero) and ".tmp" or
// ".siz", in any letter case.
bool isCaptureFileName(const ShortText& name);

// Creates or empties the file at path for writing (readable by its owner alone); null when that cannot
// be done, a symbolic link at path included.
std::FILE* createCaptureFile(const char* path);
// Writes line and CR LF as message n's size file; false when it cannot be written whole.
bool writeSizeFile(std::int32_t n, const ShortText& line);
// The whole of message n's capture file; false when it cannot be opened or read.
bool readCaptureFile(std::int32_t n, std::string& bytes);
// The first line of message n's size file, without its line end, cut at 255 bytes; false when it cannot
// be opened or read.
bool readSizeFile(std::int32_t n, ShortText& line);
// Writes capture and size files on a thread of its own, in the order given, so the fetch need not wait for
// the disk. After the first failure nothing more is written; finish() tells which file failed.
class CaptureWriter {
public:
    CaptureWriter() = default;
    // Finishes what was given.
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Message n's capture file with bytes, then, when given, its size file with sizeLine.
    void write(std::int32_t n, std::string bytes, std::optional<ShortText> sizeLine = std::nullopt);
    // Waits until everything given has been written or given up. False when a file failed: failedName is
    // its name and captureFailed whether it was the capture file (else the size file).
    bool finish(ShortText& failedName, bool& captureFailed);

private:
    struct Job {
        std::int32_t n;
        std::string bytes;
        std::optional<ShortText> sizeLine;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;    // a job is being written
    bool stopping_ = false;
    bool failed_ = false;
    ShortText failedName_;
    bool captureFailed_ = false;
    std::thread thread_;
};

// Writes bytes as message n's capture file; false when it cannot be written whole.
bool writeCaptureFile(std::int32_t n, std::string_view bytes);

// Erases both files of message n, where they exist.
void eraseCaptureFiles(std::int32_t n);
// Erases every regular file of the current folder whose name is a capture file's (not links, not folders).
void sweepCaptureFiles();

} // namespace quillbox
