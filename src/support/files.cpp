#include "support/files.h"

#include <filesystem>
#include <mutex>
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

ShortText& overrideDir() {
    static ShortText* dir = new ShortText;
    return *dir;
}

} // namespace

ShortText programDir() {
    {
        std::lock_guard<std::mutex> guard(overrideLock());
        if (!overrideDir().empty()) return overrideDir();
    }
    ShortText exe = platform::executablePath();
    if (exe.empty()) return {};
    fs::path dir(exe.str());
    dir.make_preferred();
    dir.remove_filename(); // keeps the trailing separator
    return ShortText(dir.string());
}

void overrideProgramDir(const ShortText& dir) {
    ShortText stored = dir;
    if (!stored.empty() && stored[stored.length() - 1] != static_cast<std::uint8_t>(separator)) {
        stored += separator;
    }
    std::lock_guard<std::mutex> guard(overrideLock());
    overrideDir() = stored;
}

bool fileExists(const ShortText& name) {
    if (name.empty()) return false;
    std::error_code ec;
    fs::file_status status = fs::status(fs::path(name.str()), ec);
    return !ec && fs::exists(status);
}

bool eraseFile(const ShortText& name) {
    if (name.empty()) return false;
    std::error_code ec;
    fs::path path(name.str());
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
    return fs::remove(path, ec) && !ec;
}

} // namespace quillbox
