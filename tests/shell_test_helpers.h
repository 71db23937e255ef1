// Helpers shared by the shell's in-process tests: a temporary working folder, its files, and the memory
// console's output in a form a regular expression can look at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "terminal/console.h"
#include "terminal/console_memory.h"

namespace quillbox::test {

// A fresh folder under the system's temp folder, made the current directory for the test's life.
class TempWorkDir {
public:
    TempWorkDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("qb_shell_" + std::to_string(random()) + "_" + std::to_string(random()));
        std::filesystem::create_directories(path_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A configuration file as the setup leaves it, readable and writable by its owner alone, so the loader
// has no rights to warn of.
inline void writePrivateFile(const std::filesystem::path& path, const std::string& bytes) {
    writeFileBytes(path, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The bytes written through the console, with BEL shown as <BEL> and CR LF as <CRLF>, so a regular
// expression can look at them.
inline std::string visibleOutput(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\a') {
            out += "<BEL>";
        } else if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "<CRLF>";
            ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// True when the pattern (POSIX extended, where "." matches any byte) is found in the console's output as
// visibleOutput shows it; the output goes into the failure message otherwise.
inline ::testing::AssertionResult outputMatches(const MemoryConsole& console, const char* pattern) {
    const std::string shown = visibleOutput(console.output);
    if (std::regex_search(shown, std::regex(pattern, std::regex::extended))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "output does not match " << pattern << "\n" << shown;
}

} // namespace quillbox::test
