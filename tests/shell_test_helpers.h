// Helpers shared by the shell's in-process tests: a temporary working folder and a way to see, from the
// parent of a death test, what the child wrote to its memory console.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/runtime.h"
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

// The bytes written through the console, with BEL shown as <BEL> and CR LF as <CRLF>, so a death test's
// regular expression can look at them.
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

// Inside a death test's child: when the program ends, the console output goes to standard error, where
// EXPECT_EXIT's pattern looks.
inline void dumpConsoleAtExit() {
    addExitHook([] {
        if (auto* console = dynamic_cast<MemoryConsole*>(consoleBackend())) {
            std::fprintf(stderr, "%s\n", visibleOutput(console->output).c_str());
        }
    });
}

} // namespace quillbox::test
