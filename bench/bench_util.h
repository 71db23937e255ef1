// Pieces both benchmarks use: scratch folders, medians, the capture-file comparison, poplib_fetch.py
// run in a child process, and the program's fetch phase run in this process with its screens discarded.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox/browser.h"
#include "terminal/console.h"

namespace quillbox::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::string freshFolder(const char* what) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("qb-bench-") + what + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return tmpl;
}

inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Compares the capture files of two folders: the size files of messages 1 to count and the capture
// files from firstCapture on (a View erases each capture file once its screen is shown). The number of
// files that differ or are missing; the first few are named.
inline int compareCaptures(const std::string& a, const std::string& b, int count, int firstCapture = 1) {
    int differing = 0;
    for (int n = 1; n <= count; ++n) {
        for (const char* ext : {".tmp", ".siz"}) {
            if (n < firstCapture && ext[1] == 't') continue;
            std::string name = std::to_string(n) + ext;
            if (!fs::exists(fs::path(a) / name) || !fs::exists(fs::path(b) / name) ||
                readAll(fs::path(a) / name) != readAll(fs::path(b) / name)) {
                if (differing < 3) {
                    std::printf("  capture differs: %s\n", name.c_str());
                }
                ++differing;
            }
        }
    }
    return differing;
}

inline std::string verdict(int differing) {
    return differing == 0 ? "yes" : std::to_string(differing) + " differ";
}

struct PoplibRun {
    double seconds = -1; // negative when it failed
    int count = 0;
    long peakKib = 0;
    std::string tls;     // version/cipher, "-" for plain
};

// poplib_fetch.py in a child process, writing its capture files into folder; the time it measured around
// its own dialogue (interpreter start-up left out). address is HOST or HOST:PORT; mode and caFile as the
// script takes them (caFile only for the TLS modes).
inline PoplibRun runPoplibFetch(const std::string& script, const std::string& address, const std::string& user,
                                const std::string& pass, const std::string& folder, const char* mode,
                                const std::string& caFile = "") {
    std::string cmd = "python3 '" + script + "' '" + address + "' '" + user + "' '" + pass + "' '" + folder + "' " +
                      mode + (caFile.empty() ? "" : " '" + caFile + "'");
    PoplibRun run;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return run;
    }
    char line[512] = {};
    char tls[128] = {};
    double seconds = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::sscanf(line, "seconds %lf messages %d maxrss_kib %ld tls %127s", &seconds, &run.count, &run.peakKib,
                    tls);
    }
    if (::pclose(p) == 0) {
        run.seconds = seconds;
        run.tls = tls;
    }
    return run;
}

// A console that draws nothing and keeps nothing (so the memory figure is the program's own), and
// answers every key read with Enter: every prompt of a View is answered at once.
class DiscardingConsole : public ConsoleBackend {
public:
    int width() const override { return 80; }
    int height() const override { return 25; }
    void present(const Screen&) override {}
    void beep() override {}
    bool waitForKey(int) override { return true; }
    int nextKey() override { return 13; }
    void pause(int) override {}
};

struct OurRun {
    double seconds = 0;
    std::int32_t count = 0;
    bool ok = false;
};

// Our fetch phase, with the current directory set to folder (the capture files go there).
inline OurRun runOurFetch(const std::string& folder) {
    fs::path back = fs::current_path();
    fs::current_path(folder);
    OurRun r;
    Marks marks;
    auto start = Clock::now();
    r.ok = fetchMessageCopies(marks, r.count);
    r.seconds = secondsSince(start);
    fs::current_path(back);
    return r;
}

} // namespace quillbox::bench
