#include "mailbox/capture_files.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "support/files.h"
#include "support/safe_file.h"
#include "support/text.h"

namespace quillbox {

namespace {

// An existing file opened for reading without following a link (the safe open has no read-only mode;
// the files are the program's own, readable and writable by their owner).
std::FILE* openForReading(const ShortText& name) { return openSafeFile(name.str(), SafeMode::readWrite).file; }

} // namespace

ShortText captureFileName(std::int32_t n) { return numberText(n) + ".tmp"; }
ShortText sizeFileName(std::int32_t n) { return numberText(n) + ".siz"; }

bool isCaptureFileName(const ShortText& name) {
    std::size_t dot = name.view().find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view digits = name.view().substr(0, dot);
    if (digits[0] == '0') return false;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return false;
    }
    ShortText suffix = name.sub(dot);
    return sameText(suffix, ".tmp") || sameText(suffix, ".siz");
}

std::FILE* createCaptureFile(const char* path) { return openSafeFile(path, SafeMode::createTruncate).file; }

bool writeSizeFile(std::int32_t n, const ShortText& line) {
    std::FILE* file = createCaptureFile(sizeFileName(n).c_str());
    if (file == nullptr) return false;
    bool stored = std::fwrite(line.data(), 1, line.length(), file) == line.length() &&
                  std::fwrite("\r\n", 1, 2, file) == 2;
    if (std::fclose(file) != 0) stored = false;
    return stored;
}

bool writeCaptureFile(std::int32_t n, std::string_view bytes) {
    std::FILE* file = createCaptureFile(captureFileName(n).c_str());
    if (file == nullptr) return false;
    bool stored = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0) stored = false;
    return stored;
}

CaptureWriter::~CaptureWriter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CaptureWriter::write(std::int32_t n, std::string bytes, std::optional<ShortText> sizeLine) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) return; // the View ends at the failure: nothing after it is wanted on the disk
        jobs_.push_back(Job{n, std::move(bytes), sizeLine});
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void CaptureWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return; // stopping, and everything given is written
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        std::optional<ShortText> failed;
        bool capture = false;
        if (!writeCaptureFile(job.n, job.bytes)) {
            failed = captureFileName(job.n);
            capture = true;
        } else if (job.sizeLine && !writeSizeFile(job.n, *job.sizeLine)) {
            failed = sizeFileName(job.n);
        }
        lock.lock();
        busy_ = false;
        if (failed) {
            failed_ = true;
            failedName_ = *failed;
            captureFailed_ = capture;
            jobs_.clear();
        }
        changed_.notify_all();
    }
}

bool CaptureWriter::finish(ShortText& failedName, bool& captureFailed) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    failedName = failedName_;
    captureFailed = captureFailed_;
    return !failed_;
}

bool readCaptureFile(std::int32_t n, std::string& bytes) {
    std::FILE* file = openForReading(captureFileName(n));
    if (file == nullptr) return false;
    char buffer[8192];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    const bool readable = !std::ferror(file);
    std::fclose(file);
    return readable;
}

bool readSizeFile(std::int32_t n, ShortText& line) {
    std::FILE* file = openForReading(sizeFileName(n));
    if (file == nullptr) return false;
    std::string bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
        if (bytes.size() <= ShortText::maxLength) bytes += static_cast<char>(c);
    }
    const bool readable = !std::ferror(file);
    std::fclose(file);
    if (c == '\n' && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    line = ShortText(bytes);
    return readable;
}

void eraseCaptureFiles(std::int32_t n) {
    eraseFile(captureFileName(n));
    eraseFile(sizeFileName(n));
}

void sweepCaptureFiles() {
    namespace fs = std::filesystem;
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
        const std::string name = it->path().filename().string();
        if (name.size() <= ShortText::maxLength && isCaptureFileName(ShortText(name))) doomed.push_back(it->path());
    }
    for (const fs::path& path : doomed) eraseFile(ShortText(path.string()));
}

} // namespace quillbox
