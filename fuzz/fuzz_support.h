// What the harnesses share: a property check that fails the run, and a scratch folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A broken property aborts, so libFuzzer keeps the input that broke it as a crash.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::quillbox::fuzz::propertyFailed(#condition, __FILE__, __LINE__))

namespace quillbox::fuzz {

[[noreturn]] inline void propertyFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// A new empty folder in the system's temporary folder (TMPDIR), removed when the process ends normally.
inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::random_device random;
            const std::filesystem::path base = std::filesystem::temp_directory_path();
            for (;;) {
                path = base / ("quillbox-fuzz-" + std::to_string(random()));
                if (std::filesystem::create_directory(path)) break;
            }
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

} // namespace quillbox::fuzz
