// Benchmark of the fetch phase of a View (login, STAT, LIST n and TOP n 7 for every message, QUIT, the
// capture files written) against a POP3 server, next to Python's poplib doing the same commands and
// writing the same files against the same server in the same run; then the whole View with every prompt
// answered at once, and the peak memory. Plain POP3, and with a CA file also over TLS: POP3S on port
// 995 and STLS on port 110, the server's certificate checked against that CA alone by every client.
// Run it through scripts/bench.sh, which starts the server and makes the certificates.
//
//   quillbox_fetch_bench HOST USER PASSWORD POPLIB_SCRIPT [ROUNDS [CAFILE]]
//
// Each round runs both fetches once for every kind of connection, alternating which goes first; the
// figures are the medians. The two sets of capture files of the last round are compared byte for byte,
// so both did the same work, and Quillbox's over TLS with its plain ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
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

#include "bench_util.h"
#include "mailbox/browser.h"
#include "mailbox/settings.h"
#include "terminal/console.h"

using namespace quillbox;
using namespace quillbox::bench;

namespace {

// A kind of connection to measure: how Quillbox is set, and the same for poplib_fetch.py.
struct Mode {
    const char* label;
    PopSecurity security;
    std::uint16_t port;
    const char* poplibMode;
    bool tls;
};

const Mode plainMode{"plain POP3, port 110", PopSecurity::none, 110, "plain", false};
const Mode tlsModes[] = {
    {"POP3S, port 995", PopSecurity::tls, 995, "tls", true},
    {"STLS, port 110", PopSecurity::starttls, 110, "starttls", true},
};

long peakKib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

// The bare client's link: a socket, with TLS over it once secure() has run (OpenSSL as it comes, TLS 1.2
// at least, the CA file alone trusted and the host's IP address checked, as the other two clients do).
class BareLink {
public:
    ~BareLink() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool connect(const std::string& host, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    bool secure(const std::string& host, const std::string& caFile) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
            SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) {
            return false;
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        return ssl_ != nullptr && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) == 1 &&
               SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1 && SSL_get_verify_result(ssl_) == X509_V_OK;
    }

    long receive(char* into, std::size_t room) {
        if (ssl_ != nullptr) return SSL_read(ssl_, into, static_cast<int>(room));
        return ::recv(fd_, into, room, 0);
    }

    bool send(const std::string& bytes) {
        if (ssl_ != nullptr) return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                                    static_cast<int>(bytes.size());
        return ::send(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }

    std::string tlsName() const {
        return ssl_ == nullptr ? "-" : std::string(SSL_get_version(ssl_)) + "/" + SSL_get_cipher_name(ssl_);
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// The floor any client that waits for each reply meets on this server: the same commands, one at a time,
// over a bare socket (or TLS straight over it) read in 64 KiB pieces, nothing parsed beyond the end of
// each reply, no files. Negative when it failed.
double runBareFetch(const std::string& host, const std::string& user, const std::string& pass, int count,
                    const Mode& mode, const std::string& caFile, std::string& tlsName) {
    BareLink link;
    std::string got;
    std::vector<char> buf(65536);
    // Reads until the reply ends: its first line for a one-line reply, "\r\n.\r\n" for a multi-line one.
    auto reply = [&](bool multi) {
        got.clear();
        for (;;) {
            bool done = multi ? (got.size() >= 5 && got.compare(got.size() - 5, 5, "\r\n.\r\n") == 0)
                              : got.find('\n') != std::string::npos;
            if (done) return got.rfind("+OK", 0) == 0;
            long n = link.receive(buf.data(), buf.size());
            if (n <= 0) return false;
            got.append(buf.data(), static_cast<std::size_t>(n));
        }
    };
    auto command = [&](const std::string& text, bool multi) { return link.send(text + "\r\n") && reply(multi); };
    auto start = Clock::now();
    bool ok = link.connect(host, mode.port);
    if (mode.security == PopSecurity::tls) ok = ok && link.secure(host, caFile);
    ok = ok && reply(false);
    if (mode.security == PopSecurity::starttls) {
        ok = ok && command("CAPA", true) && command("STLS", false) && link.secure(host, caFile);
    }
    ok = ok && command("USER " + user, false) && command("PASS " + pass, false) && command("STAT", false);
    for (int n = 1; ok && n <= count; ++n) {
        ok = command("LIST " + std::to_string(n), false) && command("TOP " + std::to_string(n) + " 7", true);
    }
    ok = ok && command("QUIT", false);
    double seconds = secondsSince(start);
    tlsName = link.tlsName();
    return ok ? seconds : -1;
}

// What was measured for one kind of connection.
struct Figures {
    const Mode* mode = nullptr;
    std::vector<double> ours, theirs, bare;
    double view = 0;
    std::size_t viewLeft = 0;
    long poplibPeakKib = 0;
    std::string poplibTls, bareTls;
    std::string lastOurs, lastTheirs; // the capture folders of the last round
};

void useMode(const Mode& mode) {
    MailboxSettings& s = mailboxSettings();
    s.popsecurity = mode.security;
    s.popport = mode.port;
}

// The whole View: fetch, then every message shown and answered with Enter.
void timeWholeView(Figures& f) {
    std::string folder = freshFolder("view");
    fs::path back = fs::current_path();
    fs::current_path(folder);
    Marks marks;
    auto start = Clock::now();
    viewMessages(marks);
    f.view = secondsSince(start);
    for (const auto& e : fs::directory_iterator(folder)) {
        f.viewLeft += e.path().extension() == ".tmp" ? 1 : 0;
    }
    fs::current_path(back);
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST USER PASSWORD POPLIB_SCRIPT [ROUNDS [CAFILE]]\n", argv[0]);
        return 2;
    }
    std::string host = argv[1], user = argv[2], pass = argv[3], script = argv[4];
    int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
    std::string caFile = argc > 6 ? argv[6] : "";

    openConsoleWith(std::make_unique<DiscardingConsole>());
    MailboxSettings& s = mailboxSettings();
    s.popserver = host;
    s.popname = user;
    s.poppass = pass;
    s.timeout = 10;
    s.popcafile = caFile;

    std::vector<Figures> all(1);
    all[0].mode = &plainMode;
    if (!caFile.empty()) {
        for (const Mode& m : tlsModes) {
            all.emplace_back().mode = &m;
        }
    }

    // One untimed run of each client first (Dovecot builds its index on the first access to the mailbox,
    // and so every connection kind is known to work), then the whole View; plain first, so the peak memory
    // taken after it is the figure without TLS.
    long ourPeakPlain = 0;
    for (Figures& f : all) {
        useMode(*f.mode);
        std::string w1 = freshFolder("warm-ours"), w2 = freshFolder("warm-poplib");
        OurRun r = runOurFetch(w1);
        PoplibRun p = runPoplibFetch(script, host, user, pass, w2, f.mode->poplibMode, f.mode->tls ? caFile : "");
        fs::remove_all(w1);
        fs::remove_all(w2);
        if (!r.ok || p.seconds < 0) {
            std::fprintf(stderr, "%s: warm-up failed (ours ok=%d, poplib %s)\n", f.mode->label, r.ok,
                         p.seconds < 0 ? "failed" : "ok");
            return 1;
        }
        std::printf("%s: messages on the server: %d (poplib saw %d)\n", f.mode->label, r.count, p.count);
        timeWholeView(f);
        if (f.mode == &plainMode) ourPeakPlain = peakKib(RUSAGE_SELF);
    }

    int count = 0;
    for (int round = 0; round < rounds; ++round) {
        // The kinds take turns at going first, so none always meets the server just after another.
        for (std::size_t k = 0; k < all.size(); ++k) {
            Figures& f = all[(k + static_cast<std::size_t>(round)) % all.size()];
            useMode(*f.mode);
            std::string f1 = freshFolder("ours"), f2 = freshFolder("poplib");
            OurRun r;
            PoplibRun p;
            if (round % 2 == 0) {
                r = runOurFetch(f1);
                p = runPoplibFetch(script, host, user, pass, f2, f.mode->poplibMode, f.mode->tls ? caFile : "");
            } else {
                p = runPoplibFetch(script, host, user, pass, f2, f.mode->poplibMode, f.mode->tls ? caFile : "");
                r = runOurFetch(f1);
            }
            if (!r.ok || p.seconds < 0) {
                std::fprintf(stderr, "round %d, %s: failed (ours ok=%d, poplib %s)\n", round + 1, f.mode->label,
                             r.ok, p.seconds < 0 ? "failed" : "ok");
                return 1;
            }
            double bs = runBareFetch(host, user, pass, r.count, *f.mode, caFile, f.bareTls);
            if (bs < 0) {
                std::fprintf(stderr, "round %d, %s: the bare client failed\n", round + 1, f.mode->label);
                return 1;
            }
            std::printf("round %d, %-22s quillbox %.3f s, poplib %.3f s, bare client %.3f s\n", round + 1,
                        (std::string(f.mode->label) + ":").c_str(), r.seconds, p.seconds, bs);
            f.ours.push_back(r.seconds);
            f.theirs.push_back(p.seconds);
            f.bare.push_back(bs);
            f.poplibPeakKib = std::max(f.poplibPeakKib, p.peakKib);
            f.poplibTls = p.tls;
            count = r.count;
            if (round == rounds - 1) {
                f.lastOurs = f1;
                f.lastTheirs = f2;
            } else {
                fs::remove_all(f1);
                fs::remove_all(f2);
            }
        }
    }

    std::printf("\nfetch phase of a View of %d messages, median of %d rounds (ms per message in brackets):\n", count,
                rounds);
    std::printf("  %-22s %-18s %-18s %-16s %s\n", "connection", "quillbox", "python3 poplib", "quillbox/poplib",
                "bare client (floor, no files)");
    for (const Figures& f : all) {
        double mo = median(f.ours), mt = median(f.theirs), mb = median(f.bare);
        std::printf("  %-22s %.3f s (%.3f)    %.3f s (%.3f)    %-16.2f %.3f s (%.3f)\n", f.mode->label, mo,
                    1000 * mo / count, mt, 1000 * mt / count, mo / mt, mb, 1000 * mb / count);
    }
    for (std::size_t k = 1; k < all.size(); ++k) {
        const Figures& f = all[k];
        std::printf("  %s / plain: quillbox %.2f, poplib %.2f, bare client %.2f\n", f.mode->label,
                    median(f.ours) / median(all[0].ours), median(f.theirs) / median(all[0].theirs),
                    median(f.bare) / median(all[0].bare));
    }
    for (std::size_t k = 1; k < all.size(); ++k) {
        std::printf("  %s negotiated: poplib %s, bare client %s\n", all[k].mode->label, all[k].poplibTls.c_str(),
                    all[k].bareTls.c_str());
    }

    int differing = 0;
    for (const Figures& f : all) {
        int d = compareCaptures(f.lastOurs, f.lastTheirs, count);
        std::printf("  %s: capture files of quillbox and poplib identical: %s\n", f.mode->label, verdict(d).c_str());
        differing += d;
        if (&f != &all[0]) {
            d = compareCaptures(f.lastOurs, all[0].lastOurs, count);
            std::printf("  %s: quillbox's capture files identical to its plain ones: %s\n", f.mode->label,
                        verdict(d).c_str());
            differing += d;
        }
    }
    for (const Figures& f : all) {
        fs::remove_all(f.lastOurs);
        fs::remove_all(f.lastTheirs);
    }

    std::printf("\nwhole View of %d messages, every prompt answered at once:\n", count);
    for (const Figures& f : all) {
        std::printf("  %-22s %.3f s (%zu capture files left)\n", f.mode->label, f.view, f.viewLeft);
    }

    std::printf("\npeak memory (ru_maxrss): quillbox bench process %ld KiB before any TLS connection, "
                "%ld KiB in all;\n",
                ourPeakPlain, peakKib(RUSAGE_SELF));
    std::printf("  poplib process:");
    for (const Figures& f : all) {
        std::printf(" %s %ld KiB%s", f.mode->label, f.poplibPeakKib, &f == &all.back() ? "\n" : ";");
    }
    return differing == 0 ? 0 : 1;
}
