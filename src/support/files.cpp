#include "support/files.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "support/platform.h"

namespace quillbox {

namespace fs = std::filesystem;

namespace {

constexpr char separator = static_cast<char>(fs::path::preferred_separator);

std::mutex& overrideLock() {
    static std::mutex* lock = new std::mutex; // never destroyed: entry threads may outlive main
    return *lock;
}

std::string& overrideDir() {
    static std::string* dir = new std::string;
    return *dir;
}

} // namespace

std::string programDir() {
    {
        std::lock_guard<std::mutex> guard(overrideLock());
        if (!overrideDir().empty()) return overrideDir();
    }
    const std::string exe = platform::executablePath();
    const std::size_t cut = exe.find_last_of(separator);
    if (cut == std::string::npos) return {};
    return exe.substr(0, cut + 1); // keeps the trailing separator
}

void overrideProgramDir(const ShortText& dir) {
    std::string stored = dir.str();
    if (!stored.empty() && stored.back() != separator) stored += separator;
    std::lock_guard<std::mutex> guard(overrideLock());
    overrideDir() = stored;
}

bool fileExists(const ShortText& name) {
    if (name.empty()) return false;
    std::error_code ec;
    fs::file_status status = fs::status(fs::path(name.str()), ec);
    return !ec && fs::exists(status);
}

bool eraseFile(const ShortText& name) { return erasePath(name.str()); }

bool erasePath(const std::string& name) {
    if (name.empty()) return false;
    std::error_code ec;
    fs::path path(name);
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
    return fs::remove(path, ec) && !ec;
}

} // namespace quillbox
