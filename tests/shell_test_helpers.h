// Helpers shared by the shell's in-process tests: a temporary working folder and a way to see, from the
// parent of a death test, what the child wrote to its memory console.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/runtime.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"

namespace quillbox::test {

// A fresh folder under the system's temp folder, made the current directory for the test's life. A death
// test's child that runs the test again from its start (Windows) finds the parent's folder through the
// environment, so both look at the same files.
class TempWorkDir {
public:
    TempWorkDir() {
        const char* inherited = std::getenv(variable);
        if (inherited != nullptr && !GTEST_FLAG_GET(internal_run_death_test).empty()) {
            path_ = inherited;
            owned_ = false;
        } else {
            std::random_device random;
            path_ = std::filesystem::temp_directory_path() /
                    ("qb_shell_" + std::to_string(random()) + "_" + std::to_string(random()));
            std::filesystem::create_directories(path_);
            setVariable(path_.string());
        }
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        if (owned_) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    static constexpr const char* variable = "QB_SHELL_TEST_DIR";
    static void setVariable(const std::string& value) {
#ifdef _WIN32
        _putenv_s(variable, value.c_str());
#else
        setenv(variable, value.c_str(), 1);
#endif
    }
    std::filesystem::path path_;
    std::filesystem::path previous_;
    bool owned_ = true;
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
