// Benchmark of the fetch phase of a View (login, STAT, LIST n and TOP n 7 for every message, QUIT, the
// capture files written) against a POP3 server, next to Python's poplib doing the same commands and
// writing the same files against the same server in the same run; then the whole View with every prompt
// answered at once, and the peak memory. Run it through scripts/bench.sh, which starts the server.
//
//   quillbox_fetch_bench HOST USER PASSWORD POPLIB_SCRIPT [ROUNDS]
//
// Each round runs both fetches once, alternating which goes first; the figures are the medians. The two
// sets of capture files of the last round are compared byte for byte, so both did the same work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mailbox/browser.h"
#include "mailbox/settings.h"
#include "terminal/console.h"

namespace fs = std::filesystem;
using namespace quillbox;

namespace {

using Clock = std::chrono::steady_clock;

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

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string freshFolder(const char* what) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("qb-bench-") + what + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return tmpl;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct OurRun {
    double seconds = 0;
    std::int32_t count = 0;
    bool ok = false;
};

// Our fetch phase, with the current directory set to folder (the capture files go there).
OurRun runOurFetch(const std::string& folder) {
    fs::path back = fs::current_path();
    fs::current_path(folder);
    OurRun r;
    auto start = Clock::now();
    r.ok = fetchMessageCopies(r.count);
    r.seconds = secondsSince(start);
    fs::current_path(back);
    return r;
}

// poplib's fetch in a child process; the time it measured around its own dialogue (interpreter start-up
// left out). Negative when it failed.
double runPoplibFetch(const std::string& script, const std::string& host, const std::string& user,
                      const std::string& pass, const std::string& folder, int& count) {
    std::string cmd = "python3 '" + script + "' '" + host + "' '" + user + "' '" + pass + "' '" + folder + "'";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char line[256] = {};
    double seconds = -1;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::sscanf(line, "seconds %lf messages %d", &seconds, &count);
    }
    if (::pclose(p) != 0) {
        return -1;
    }
    return seconds;
}

// The floor any client that waits for each reply meets on this server: the same commands, one at a time,
// over a bare socket read in 64 KiB pieces, nothing parsed beyond the end of each reply, no files.
// Negative when it failed.
double runBareFetch(const std::string& host, const std::string& user, const std::string& pass, int count) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(110);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    auto start = Clock::now();
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string got;
    std::vector<char> buf(65536);
    // Reads until the reply ends: its first line for a one-line reply, "\r\n.\r\n" for a multi-line one.
    auto reply = [&](bool multi) {
        got.clear();
        for (;;) {
            bool done = multi ? (got.size() >= 5 && got.compare(got.size() - 5, 5, "\r\n.\r\n") == 0)
                              : got.find('\n') != std::string::npos;
            if (done) return got.rfind("+OK", 0) == 0;
            ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) return false;
            got.append(buf.data(), static_cast<std::size_t>(n));
        }
    };
    auto command = [&](const std::string& text, bool multi) {
        std::string line = text + "\r\n";
        return ::send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) && reply(multi);
    };
    bool ok = reply(false) && command("USER " + user, false) && command("PASS " + pass, false) &&
              command("STAT", false);
    for (int n = 1; ok && n <= count; ++n) {
        ok = command("LIST " + std::to_string(n), false) && command("TOP " + std::to_string(n) + " 7", true);
    }
    ok = ok && command("QUIT", false);
    double seconds = secondsSince(start);
    ::close(fd);
    return ok ? seconds : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Compares the capture files of two folders; the number of files that differ or are missing.
int compareCaptures(const std::string& a, const std::string& b, int count) {
    int differing = 0;
    for (int n = 1; n <= count; ++n) {
        for (const char* ext : {".tmp", ".siz"}) {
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST USER PASSWORD POPLIB_SCRIPT [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::string host = argv[1], user = argv[2], pass = argv[3], script = argv[4];
    int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;

    openConsoleWith(std::make_unique<DiscardingConsole>());
    MailboxSettings& s = mailboxSettings();
    s.popserver = host;
    s.popname = user;
    s.poppass = pass;
    s.timeout = 10;

    // One untimed run of each first: Dovecot builds its index on the first access to the mailbox.
    {
        std::string w1 = freshFolder("warm-ours"), w2 = freshFolder("warm-poplib");
        int pc = 0;
        OurRun r = runOurFetch(w1);
        double ps = runPoplibFetch(script, host, user, pass, w2, pc);
        fs::remove_all(w1);
        fs::remove_all(w2);
        if (!r.ok || ps < 0) {
            std::fprintf(stderr, "warm-up failed (ours ok=%d, poplib %s)\n", r.ok, ps < 0 ? "failed" : "ok");
            return 1;
        }
        std::printf("messages on the server: %d (poplib saw %d)\n", r.count, pc);
    }

    std::vector<double> ours, theirs, bare;
    int count = 0;
    int differing = -1;
    for (int round = 0; round < rounds; ++round) {
        std::string f1 = freshFolder("ours"), f2 = freshFolder("poplib");
        int pc = 0;
        OurRun r;
        double ps;
        if (round % 2 == 0) {
            r = runOurFetch(f1);
            ps = runPoplibFetch(script, host, user, pass, f2, pc);
        } else {
            ps = runPoplibFetch(script, host, user, pass, f2, pc);
            r = runOurFetch(f1);
        }
        if (!r.ok || ps < 0) {
            std::fprintf(stderr, "round %d failed (ours ok=%d, poplib %s)\n", round + 1, r.ok,
                         ps < 0 ? "failed" : "ok");
            return 1;
        }
        double bs = runBareFetch(host, user, pass, r.count);
        if (bs < 0) {
            std::fprintf(stderr, "round %d: the bare client failed\n", round + 1);
            return 1;
        }
        std::printf("round %d: quillbox %.3f s, poplib %.3f s, bare client %.3f s\n", round + 1, r.seconds, ps,
                    bs);
        bare.push_back(bs);
        ours.push_back(r.seconds);
        theirs.push_back(ps);
        count = r.count;
        if (round == rounds - 1) {
            differing = compareCaptures(f1, f2, count);
        }
        fs::remove_all(f1);
        fs::remove_all(f2);
    }

    double mo = median(ours), mt = median(theirs);
    std::printf("\nfetch phase of a View of %d messages, median of %d rounds:\n", count, rounds);
    std::printf("  quillbox (fetchMessageCopies): %.3f s  (%.3f ms per message)\n", mo, 1000 * mo / count);
    std::printf("  python3 poplib, same commands: %.3f s  (%.3f ms per message)\n", mt, 1000 * mt / count);
    std::printf("  ratio quillbox / poplib:       %.2f\n", mo / mt);
    double mb = median(bare);
    std::printf("  bare sequential client (floor of this server, no files): %.3f s (%.3f ms per message)\n", mb,
                1000 * mb / count);
    std::printf("  capture files identical:       %s\n",
                differing == 0 ? "yes" : (std::to_string(differing) + " differ").c_str());

    // The whole View: fetch, then every message shown and answered with Enter.
    std::string fv = freshFolder("view");
    fs::path back = fs::current_path();
    fs::current_path(fv);
    auto start = Clock::now();
    viewMessages();
    double view = secondsSince(start);
    std::size_t leftTmp = 0;
    for (const auto& e : fs::directory_iterator(fv)) {
        leftTmp += e.path().extension() == ".tmp" ? 1 : 0;
    }
    fs::current_path(back);
    fs::remove_all(fv);
    std::printf("\nwhole View of %d messages, every prompt answered at once: %.3f s (%zu capture files left)\n",
                count, view, leftTmp);

    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak memory (ru_maxrss): quillbox bench process %ld KiB; largest poplib process %ld KiB\n",
                self.ru_maxrss, children.ru_maxrss);
    return differing == 0 ? 0 : 1;
}
