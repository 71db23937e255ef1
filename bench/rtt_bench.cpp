// Benchmark of the View's fetch phase over links with a round trip, against a POP3 server through a
// delaying proxy (quillbox_delay_proxy), beside the same work done by others through the same proxy, in
// plain POP3 or over TLS (POP3S or STLS, every client trusting the one CA file):
//
// - the program itself, the real binary in a pseudo-terminal of 80 by 25, from 'v' pressed at the main
//   menu to the first message screen shown (its delete-or-next prompt on the emulated screen), with
//   popsecurity auto (CAPA asked; commands pipelined when the server lists PIPELINING) and none (one
//   command at a time, no CAPA), or over TLS with tls or starttls and popcafile; then Enter to the second
//   message screen (messages 1 and 2 differ in their Subject alone) and Enter to the third;
// - Python's poplib doing the same commands (USER, PASS, STAT, LIST n and TOP n 7 for each, QUIT) and
//   writing the same capture files (poplib_fetch.py);
// - the floor: a client that waits only where any client must, for the greeting, then for the replies
//   to USER, PASS and STAT sent together, then sends every LIST n, TOP n 7 and the QUIT at once and reads
//   the replies as they come; no files; the same writing the program's files as the replies come;
// - the floor with the required waits: the greeting, CAPA, USER and PASS together, STAT once PASS's reply
//   is in (nothing may follow PASS before its reply), then the rest as the floor;
// - mpop, when given: the whole messages into an mbox;
// - with strace, the program's writes to the terminal: during the fetch, for the first message screen,
//   and for Enter to the next two;
// - the time the message screens' decoding takes over the captured files, beside the fetch;
// - the program's fetch code run in this process with its screens discarded, which shows what the
//   terminal adds to the program's figure.
//
//   quillbox_rtt_bench --server HOST:PORT --user NAME --password SECRET --program PATH --proxy PATH
//                      --poplib SCRIPT --rtt MS[,MS...] [--rounds N] [--strace PATH] [--slow no]
//                      [--mpop PATH] [--tls pop3s|starttls --cafile PEM]
//
// The first column is always loopback straight to the server, no proxy. Every round runs each client
// once, taking turns at going first; the clients that wait for each reply (the program under
// popsecurity none, and poplib) run once only when the round trip is above zero, their time being the
// number of round trips they wait (with --slow no, not at all above zero). Over TLS the handshake and
// loading the CA count in every client's time; popsecurity none, strace and the decoding are left out.
// Figures are medians.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fixtures/pty_session_posix.h"
#include "mailbox/browser.h"
#include "mailtext/display_decode.h"
#include "mailbox/settings.h"

using namespace quillbox;
using namespace quillbox::bench;
using quillbox::test::PtyOptions;
using quillbox::test::PtySession;

namespace {

struct Options {
    std::string host;
    int port = 110;
    std::string user, password, program, proxy, poplib, strace;
    std::vector<double> rtts;
    int rounds = 5;
    bool slowClients = true; // the one-at-a-time clients above 0 ms (a round trip per command)
    std::string mpop;        // Debian's mpop, when installed: the whole messages (RETR) into an mbox
    std::string tls;         // "" (plain POP3), "pop3s" (TLS from the first byte) or "starttls" (STLS)
    std::string caFile;      // the CA every client trusts alone over TLS

    bool overTls() const { return !tls.empty(); }
    // The program's popsecurity for this set, and poplib_fetch.py's mode.
    const char* programSecurity() const { return tls == "pop3s" ? "tls" : tls == "starttls" ? "starttls" : "auto"; }
    const char* poplibMode() const { return tls == "pop3s" ? "tls" : tls == "starttls" ? "starttls" : "plain"; }
};

[[noreturn]] void usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s --server HOST:PORT --user NAME --password SECRET --program PATH --proxy PATH\n"
                 "          --poplib SCRIPT --rtt MS[,MS...] [--rounds N] [--strace PATH] [--slow no] [--mpop PATH]\n"
                 "          [--tls pop3s|starttls --cafile PEM]\n",
                 self);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    std::map<std::string, std::string> given;
    for (int i = 1; i + 1 < argc; i += 2) {
        given[argv[i]] = argv[i + 1];
    }
    if (argc % 2 == 0) usage(argv[0]);
    for (const char* needed : {"--server", "--user", "--password", "--program", "--proxy", "--poplib", "--rtt"}) {
        if (given.count(needed) == 0) usage(argv[0]);
    }
    const std::string server = given["--server"];
    const std::size_t colon = server.find(':');
    o.host = server.substr(0, colon);
    if (colon != std::string::npos) o.port = std::atoi(server.c_str() + colon + 1);
    o.user = given["--user"];
    o.password = given["--password"];
    o.program = given["--program"];
    o.proxy = given["--proxy"];
    o.poplib = given["--poplib"];
    o.strace = given["--strace"];
    if (given.count("--rounds")) o.rounds = std::max(1, std::atoi(given["--rounds"].c_str()));
    if (given.count("--slow")) o.slowClients = given["--slow"] != "no";
    o.mpop = given["--mpop"];
    o.tls = given["--tls"];
    o.caFile = given["--cafile"];
    if ((o.tls != "" && o.tls != "pop3s" && o.tls != "starttls") || (o.overTls() && o.caFile.empty())) usage(argv[0]);
    std::string list = given["--rtt"];
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma > at) o.rtts.push_back(std::atof(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return o;
}

// Where the clients connect: the server itself (no proxy) or a proxy of the given round trip.
struct Target {
    std::string label;
    double rttMs = -1; // below zero: straight to the server
    std::string host;
    int port = 0;

    std::string address() const { return host + ":" + std::to_string(port); }
};

// The proxies running, stopped on every way out.
std::vector<pid_t> proxies;

// Starts the proxy for one round trip in front of the server; it tells its port on its first line.
bool startProxy(const Options& o, Target& t) {
    int out[2];
    if (::pipe(out) != 0) return false;
    const std::string rtt = std::to_string(t.rttMs);
    const std::string port = std::to_string(o.port);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // nor does it outlive a bench that was killed
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(o.proxy.c_str(), o.proxy.c_str(), o.host.c_str(), o.host.c_str(), port.c_str(), rtt.c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    proxies.push_back(pid);
    std::FILE* in = ::fdopen(out[0], "r");
    unsigned listening = 0;
    const bool told = in != nullptr && std::fscanf(in, "listening %u", &listening) == 1;
    if (in != nullptr) std::fclose(in);
    t.host = o.host;
    t.port = static_cast<int>(listening);
    return told && listening > 0;
}

void stopProxies() {
    for (pid_t pid : proxies) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    proxies.clear();
}

[[noreturn]] void fail(const std::string& what) {
    stopProxies();
    std::fprintf(stderr, "rtt bench: %s\n", what.c_str());
    std::exit(1);
}

// ---- the floor -------------------------------------------------------------------------------------------

// The replies of a POP3 dialogue read in order from bytes as they come: each reply is a status line,
// and, for a multi-line command answered +OK, data lines up to the line ".".
class ReplyReader {
public:
    // Given each whole reply: its index, status line and data lines (each with CR LF, the "." line too).
    std::function<void(std::size_t, const std::string&, const std::string&)> onReply;

    // Takes the next bytes; false once a reply was not +OK.
    bool take(const char* data, std::size_t size, const std::vector<bool>& multiLine) {
        buffer_.append(data, size);
        std::size_t at = 0;
        for (std::size_t end; (end = buffer_.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string_view line(buffer_.data() + at, end - at);
            if (inData_) {
                if (onReply) {
                    data_.append(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)));
                    data_ += "\r\n";
                }
                if (line == ".\r" || line == ".") {
                    inData_ = false;
                    if (onReply) onReply(done_, lastStatus_, data_);
                    data_.clear();
                    ++done_;
                }
                continue;
            }
            if (line.substr(0, 3) != "+OK") {
                failed_ = true;
                return false;
            }
            lastStatus_ = std::string(line);
            if (done_ < multiLine.size() && multiLine[done_]) {
                inData_ = true;
            } else {
                if (onReply) onReply(done_, lastStatus_, data_);
                ++done_;
            }
        }
        buffer_.erase(0, at);
        return true;
    }
    std::size_t done() const { return done_; }
    bool failed() const { return failed_; }
    const std::string& lastStatus() const { return lastStatus_; }

private:
    std::string buffer_;
    std::string lastStatus_;
    std::string data_;
    std::size_t done_ = 0;
    bool inData_ = false;
    bool failed_ = false;
};

// The floors' link: a socket that never blocks, with TLS over it once secure() has run (OpenSSL as it
// comes, TLS 1.2 at least, the CA file alone trusted and the server's IP address checked, as the program
// does with popcafile). Loading the CA and the handshake count in the floor's time, as in the program's.
class FloorLink {
public:
    ~FloorLink() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }

    bool connect(const std::string& host, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK) == 0;
    }

    // The handshake, waiting in poll for each step of it.
    bool secure(const std::string& host, const std::string& caFile) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
            SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) {
            return false;
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        ssl_ = SSL_new(ctx_);
        if (ssl_ == nullptr || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1 ||
            SSL_set_fd(ssl_, fd_) != 1) {
            return false;
        }
        for (;;) {
            const int r = SSL_connect(ssl_);
            if (r == 1) break;
            const int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
            if (!wait(e == SSL_ERROR_WANT_WRITE)) return false;
        }
        return SSL_get_verify_result(ssl_) == X509_V_OK;
    }

    // What could be sent or read at once: bytes, 0 when it would wait, -1 on a failure or the end.
    long sendSome(const char* data, std::size_t size) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
            return n >= 0 ? n : (errno == EAGAIN || errno == EINTR) ? 0 : -1;
        }
        const int n = SSL_write(ssl_, data, static_cast<int>(size));
        return n > 0 ? n : wouldWait(n);
    }
    long receiveSome(char* into, std::size_t room) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::recv(fd_, into, room, 0);
            return n > 0 ? n : (n < 0 && (errno == EAGAIN || errno == EINTR)) ? 0 : -1;
        }
        const int n = SSL_read(ssl_, into, static_cast<int>(room));
        return n > 0 ? n : wouldWait(n);
    }
    // Waits until the socket can be read (or written too): acknowledging at once what comes, as the
    // program's own socket does before each wait, so that a server's Nagle wait (a reply held behind an
    // unacknowledged one) never stretches to the delayed acknowledgement's 40 ms. False after 30 s.
    bool wait(bool writing) {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        pollfd p{fd_, static_cast<short>(POLLIN | (writing || wantsWrite_ ? POLLOUT : 0)), 0};
        return ::poll(&p, 1, 30000) > 0;
    }

private:
    long wouldWait(int result) {
        const int e = SSL_get_error(ssl_, result);
        wantsWrite_ = e == SSL_ERROR_WANT_WRITE;
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool wantsWrite_ = false;
};

// Sends text (possibly much) while reading replies until `until` replies are complete; neither side's
// buffers can stall the other. False on a failure or a reply other than +OK.
bool exchange(FloorLink& link, const std::string& text, ReplyReader& reader, const std::vector<bool>& multiLine,
              std::size_t until) {
    std::vector<char> buf(65536);
    std::size_t sent = 0;
    while (reader.done() < until || sent < text.size()) {
        bool moved = false;
        if (sent < text.size()) {
            const long n = link.sendSome(text.data() + sent, text.size() - sent);
            if (n < 0) return false;
            sent += static_cast<std::size_t>(n);
            moved = n > 0;
        }
        while (reader.done() < until) {
            const long n = link.receiveSome(buf.data(), buf.size());
            if (n < 0) return false;
            if (n == 0) break;
            moved = true;
            if (!reader.take(buf.data(), static_cast<std::size_t>(n), multiLine)) return false;
        }
        if (!moved && !link.wait(sent < text.size())) return false;
    }
    return true;
}

// A file written as the program writes its captures: created owner-only, never through a link.
bool writeFileAsTheProgram(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole;
}

// Where a floor waits before it sends every LIST n, TOP n 7 and the QUIT at once.
enum class FloorWaits {
    bare,     // the greeting; USER, PASS and STAT together
    required, // the greeting; CAPA; USER and PASS together; STAT once PASS's reply is in
};

// A floor for one target: seconds, with count set from STAT; negative when it failed. Over TLS (o.tls) the
// handshake comes first (POP3S) or after the greeting and STLS. With a folder, it writes the program's
// capture and size files there as the replies come, on its own path.
double runFloor(const Options& o, const Target& t, int& count, const std::string& folder = std::string(),
                FloorWaits waits = FloorWaits::bare) {
    auto start = Clock::now();
    FloorLink link;
    if (!link.connect(t.host, t.port)) return -1;
    if (o.tls == "pop3s" && !link.secure(o.host, o.caFile)) return -1;
    std::vector<bool> multi;
    ReplyReader reader;
    // Each step: the commands sent together (whether each reply has data lines), then all their replies.
    auto step = [&](const std::vector<std::pair<std::string, bool>>& commands) {
        std::string text;
        for (const auto& [command, lines] : commands) {
            text += command + "\r\n";
            multi.push_back(lines);
        }
        return exchange(link, text, reader, multi, multi.size());
    };
    multi.push_back(false); // the greeting
    bool ok = exchange(link, "", reader, multi, 1);
    if (o.tls == "starttls") ok = ok && step({{"STLS", false}}) && link.secure(o.host, o.caFile);
    const std::string user = "USER " + o.user, pass = "PASS " + o.password;
    if (waits == FloorWaits::required) {
        ok = ok && step({{"CAPA", true}}) && step({{user, false}, {pass, false}}) && step({{"STAT", false}});
    } else {
        ok = ok && step({{user, false}, {pass, false}, {"STAT", false}});
    }
    count = 0;
    if (ok) std::sscanf(reader.lastStatus().c_str(), "+OK %d", &count);
    // Replies from here on: LIST n and TOP n for each message, then QUIT's, which is no message's.
    const std::size_t first = multi.size();
    const std::size_t quitAt = first + 2 * static_cast<std::size_t>(std::max(count, 0));
    bool written = true;
    if (!folder.empty()) {
        reader.onReply = [&](std::size_t i, const std::string& status, const std::string& data) {
            if (i < first || i >= quitAt) return;
            const std::size_t n = (i - first) / 2 + 1;
            if ((i - first) % 2 == 0) {
                // "+OK n size": the size file holds what follows "+OK ".
                const std::string line = status.substr(0, status.size() - (status.ends_with('\r') ? 1 : 0));
                const std::string size = line.substr(4) + "\r\n";
                written = writeFileAsTheProgram(folder + "/" + std::to_string(n) + ".siz", size) && written;
            } else {
                written = writeFileAsTheProgram(folder + "/" + std::to_string(n) + ".tmp", data) && written;
            }
        };
    }
    std::vector<std::pair<std::string, bool>> all;
    for (int n = 1; n <= count; ++n) {
        all.emplace_back("LIST " + std::to_string(n), false);
        all.emplace_back("TOP " + std::to_string(n) + " 7", true);
    }
    all.emplace_back("QUIT", false);
    ok = ok && count > 0 && step(all);
    const double seconds = secondsSince(start);
    return ok && written ? seconds : -1;
}

// ---- mpop -----------------------------------------------------------------------------------------------

// mpop fetching every message (UIDL, pipelined RETRs, QUIT; nothing deleted) into an mbox in a folder of
// its own, with an empty configuration: seconds, or negative when it failed.
double runMpop(const Options& o, const Target& t) {
    const std::string folder = freshFolder("mpop");
    const std::string config = folder + "/mpoprc";
    { std::ofstream(config.c_str()); }
    ::chmod(config.c_str(), 0600);
    std::vector<std::string> tls = {"--tls=off"};
    if (o.overTls()) {
        tls = {"--tls=on", o.tls == "starttls" ? "--tls-starttls=on" : "--tls-starttls=off",
               "--tls-trust-file=" + o.caFile};
    }
    std::vector<std::string> args = {o.mpop, "-C", config, "-q", "--host=" + t.host,
                                     "--port=" + std::to_string(t.port), "--auth=user", "--user=" + o.user,
                                     "--passwordeval=printf %s '" + o.password + "'", "--keep=on",
                                     "--only-new=off", "--received-header=off", "--delivery=mbox," + folder + "/mbox",
                                     "--uidls-file=" + folder + "/uidls"};
    args.insert(args.end(), tls.begin(), tls.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(o.mpop.c_str(), argv.data());
        _exit(127);
    }
    int status = 1;
    if (pid > 0) ::waitpid(pid, &status, 0);
    const double seconds = secondsSince(start);
    std::error_code ec;
    const bool delivered = fs::file_size(folder + "/mbox", ec) > 0 && !ec;
    fs::remove_all(folder, ec);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && delivered ? seconds : -1;
}

// ---- the program in a pseudo-terminal --------------------------------------------------------------------

const char* const startPrompt = "Hit [ENTER] to continue.";
const char* const menuText = "(V)iew messages on server";
const char* const browserPrompt = "Next Message";

// A folder of its own holding a copy of the program and its quillbox.cfg, removed at the end.
class ProgramFolder {
public:
    ProgramFolder(const Options& o, const Target& t, const char* security) : dir_(freshFolder("program")) {
        std::error_code ec;
        fs::copy_file(o.program, program(), ec);
        ok_ = !ec;
        // The twenty lines the program's setup writes, then the port and the security mode.
        std::vector<std::string> lines = {
            ";        Config file for Kesh's Quillbox v1.0", ";", "; Define your POP3 server here.", ";",
            "popserver      " + t.host, ";", "; Your POP3 logon name.", ";", "popname        " + o.user, ";",
            "; Your POP3 password.", ";", "poppass        " + o.password, ";",
            "; How long until you want Kesh's Quillbox to timeout without a responce", "; from the server.",
            ";", "timeout        120", ";", "End of Config File.", "popport        " + std::to_string(t.port),
            std::string("popsecurity    ") + security};
        if (o.overTls()) lines.push_back("popcafile      " + o.caFile);
        std::ofstream cfg(dir_ + "/quillbox.cfg", std::ios::binary);
        for (const auto& l : lines) cfg << l << "\r\n";
        cfg.close();
        ::chmod((dir_ + "/quillbox.cfg").c_str(), 0600);
        ok_ = ok_ && cfg.good();
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    std::string program() const { return dir_ + "/quillbox"; }

private:
    std::string dir_;
    bool ok_ = false;
};

// Reads the program's output until shown() holds, then on until it has been quiet for quietMs (the
// rest of that screen's drawing, wherever the program puts its prompt in it; the program writes a screen
// in one write, and the prompt's spinner, which turns only once the program waits for the key - after
// QUIT's reply and the capture files on the first screen - is no part of it, so the gap is kept short):
// the time the last of those bytes was read, or nothing when shown() does not hold within timeoutMs. The emulated screen is looked
// at every few milliseconds only (each look costs tens of microseconds, and the output may come in
// thousands of small pieces); the time given is that of the bytes, not of the look.
std::optional<Clock::time_point> readUntilShown(PtySession& s, const std::function<bool()>& shown, int timeoutMs,
                                                int quietMs = 5) {
    constexpr auto lookEvery = std::chrono::milliseconds(5);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t seen = s.output().size();
    Clock::time_point last = Clock::now();
    auto readFor = [&](int waitMs) {
        pollfd p{s.masterFd(), POLLIN, 0};
        ::poll(&p, 1, waitMs);
        s.pump(0);
        if (s.output().size() == seen) return false;
        seen = s.output().size();
        last = Clock::now();
        return true;
    };
    Clock::time_point looked = Clock::now() - lookEvery;
    for (;;) {
        const bool quiet = !readFor(5);
        if (quiet || Clock::now() - looked >= lookEvery) {
            looked = Clock::now();
            if (shown()) break;
        }
        if (Clock::now() > deadline) return std::nullopt;
    }
    while (readFor(quietMs)) {
    }
    return last;
}

// The process the program runs as: the pty's child itself, or strace's child when strace runs it.
pid_t programPid(pid_t child, bool traced) {
    if (!traced) return child;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string stat = readAll(e.path() / "stat");
        const std::size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == child && stat.find("(quillbox)") != std::string::npos) {
            return static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        }
    }
    return -1;
}

struct PtyRun {
    bool ok = false;
    double fetch = 0;            // 'v' to the first message screen, seconds
    double next = 0;             // Enter to the second message screen (only its Subject differs), seconds
    double third = 0;            // Enter from there to the third (most fields differ), seconds
    std::size_t fetchBytes = 0;  // bytes read from the pty in that time, the screen included
    std::size_t nextBytes = 0;
    std::size_t thirdBytes = 0;
    std::string secondScreen;    // the emulated screen's text once the second message is shown
    std::string nextOutput;      // the bytes read from the pty for Enter to it
    std::string why;             // when !ok
};

// One View in the pty: start, Enter at the start screen, 'v' at the menu, the first message screen,
// Enter, the second, Enter, the third; then the program is killed (its capture files of messages 4 on
// stay in the folder).
// With traceLog set, strace runs the program and writes its log there.
PtyRun runInPty(const Options& o, const ProgramFolder& folder, const std::string& traceLog = "") {
    PtyRun r;
    if (!folder.ok()) {
        r.why = "cannot lay out the program's folder";
        return r;
    }
    PtySession s;
    PtyOptions options;
    options.workDir = folder.dir();
    if (traceLog.empty()) {
        options.program = folder.program();
    } else {
        options.program = o.strace;
        options.args = {"-f", "-qq", "-s", "8", "-o", traceLog, "-e", "trace=read,write,poll,ppoll,connect,close",
                        "--", folder.program()};
    }
    if (!s.start(options)) {
        r.why = "cannot start " + options.program;
        return r;
    }
    if (!s.waitForText(startPrompt, 10000)) {
        r.why = "no start screen:\n" + s.screen().screenText();
        return r;
    }
    s.send("\r");
    if (!s.waitForText(menuText, 10000)) {
        r.why = "no main menu:\n" + s.screen().screenText();
        return r;
    }
    s.pump(200);
    std::size_t before = s.output().size();
    auto pressed = Clock::now();
    s.send("v");
    auto shown = readUntilShown(s, [&] { return s.screen().contains(browserPrompt); }, 900000);
    if (!shown) {
        r.why = "no message screen:\n" + s.screen().screenText();
        return r;
    }
    r.fetch = std::chrono::duration<double>(*shown - pressed).count();
    r.fetchBytes = s.output().size() - before;

    // Enter twice: to the second screen (messages 1 and 2 differ in their Subject alone), then to the third
    // (the sample mail, most fields changed). Each screen is known by its number in the first field
    // (column 30 of row 5) and its prompt.
    s.pump(traceLog.empty() ? 100 : 500);
    for (int screen = 2; screen <= 3; ++screen) {
        before = s.output().size();
        pressed = Clock::now();
        s.send("\r");
        const std::string number = std::to_string(screen) + " ";
        shown = readUntilShown(s, [&] {
            return s.screen().rowCp437(5).substr(29, 2) == number && s.screen().contains(browserPrompt);
        }, 10000);
        if (!shown) {
            r.why = "no message screen " + std::to_string(screen) + ":\n" + s.screen().screenText();
            return r;
        }
        const double took = std::chrono::duration<double>(*shown - pressed).count();
        (screen == 2 ? r.next : r.third) = took;
        (screen == 2 ? r.nextBytes : r.thirdBytes) = s.output().size() - before;
        if (screen == 2) {
            r.secondScreen = s.screen().screenText();
            r.nextOutput = s.output().substr(before);
        }
        s.pump(traceLog.empty() ? 50 : 500);
    }

    // Killed where it waits: the fetch is over and the connection closed. Under strace the tracer then
    // ends by itself, its log complete.
    const pid_t program = programPid(s.pid(), !traceLog.empty());
    if (program > 0) ::kill(program, SIGKILL);
    if (!s.waitForExit(10000)) {
        r.why = "the program did not end";
        return r;
    }
    r.ok = true;
    return r;
}

// ---- the terminal writes, from strace's log ----------------------------------------------------------------

struct Calls {
    std::size_t writes = 0;
    std::size_t bytes = 0;
};

struct TerminalWrites {
    bool ok = false;
    Calls fetch;  // from 'v' read to the connection's close
    Calls first;  // from there to the first wait for a key
    Calls next;   // from Enter read to the next wait for a key: message 1 to 2, only the Subject differs
    Calls third;  // the same from message 2 to 3, most fields differ
};

// One system call of the log: name, first argument (for poll, the first descriptor polled), result, and
// the start of a string argument.
struct Call {
    std::string name;
    int fd = -1;
    long result = 0;
    std::string text;
};

// Reads strace -f's log: a call interrupted by another thread's ("<unfinished ...>") is completed by its
// "<... name resumed>" line; calls are kept in the order they began.
std::vector<Call> readTrace(const std::string& path) {
    std::vector<Call> calls;
    std::map<long, std::size_t> pending; // pid -> index of its unfinished call
    std::ifstream in(path);
    // The result follows the last " = " (strace pads before it; no result's own text holds one, and the
    // string arguments, cut short by -s, end before it).
    auto resultOf = [](const std::string& line) {
        const std::size_t eq = line.rfind(" = ");
        return eq == std::string::npos ? -1L : std::atol(line.c_str() + eq + 3);
    };
    for (std::string line; std::getline(in, line);) {
        char* rest = nullptr;
        const long pid = std::strtol(line.c_str(), &rest, 10);
        std::size_t at = static_cast<std::size_t>(rest - line.c_str());
        while (at < line.size() && line[at] == ' ') ++at;
        if (line.compare(at, 5, "<... ") == 0) {
            auto p = pending.find(pid);
            if (p != pending.end()) {
                calls[p->second].result = resultOf(line);
                pending.erase(p);
            }
            continue;
        }
        const std::size_t paren = line.find('(', at);
        if (paren == std::string::npos) continue;
        Call c;
        c.name = line.substr(at, paren - at);
        if (c.name == "poll" || c.name == "ppoll") {
            std::sscanf(line.c_str() + paren, "([{fd=%d", &c.fd);
        } else {
            c.fd = std::atoi(line.c_str() + paren + 1);
        }
        const std::size_t quote = line.find('"', paren);
        if (quote != std::string::npos) c.text = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        if (line.find("<unfinished ...>") != std::string::npos) {
            pending[pid] = calls.size();
        } else {
            c.result = resultOf(line);
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

TerminalWrites countTerminalWrites(const std::string& path) {
    const std::vector<Call> calls = readTrace(path);
    TerminalWrites t;
    auto find = [&](std::size_t from, const std::function<bool(const Call&)>& pred) {
        for (std::size_t i = from; i < calls.size(); ++i) {
            if (pred(calls[i])) return i;
        }
        return calls.size();
    };
    auto count = [&](std::size_t from, std::size_t to) {
        Calls c;
        for (std::size_t i = from; i < to && i < calls.size(); ++i) {
            if (calls[i].name == "write" && calls[i].fd == 1 && calls[i].result > 0) {
                ++c.writes;
                c.bytes += static_cast<std::size_t>(calls[i].result);
            }
        }
        return c;
    };
    auto keyRead = [](const char* key) {
        return [key](const Call& c) { return c.name == "read" && c.fd == 0 && c.result > 0 && c.text == key; };
    };
    auto keyWait = [](const Call& c) { return (c.name == "poll" || c.name == "ppoll") && c.fd == 0; };
    const std::size_t v = find(0, keyRead("v"));
    const std::size_t connect = find(v, [](const Call& c) { return c.name == "connect"; });
    if (connect == calls.size()) return t;
    const int socket = calls[connect].fd;
    const std::size_t closed = find(connect, [&](const Call& c) { return c.name == "close" && c.fd == socket; });
    const std::size_t firstWait = find(closed, keyWait);
    const std::size_t enter = find(closed, keyRead("\\r"));
    const std::size_t nextWait = find(enter, keyWait);
    const std::size_t enterAgain = find(nextWait, keyRead("\\r"));
    const std::size_t thirdWait = find(enterAgain, keyWait);
    if (thirdWait == calls.size()) return t;
    t.fetch = count(v, closed);
    t.first = count(closed, firstWait);
    t.next = count(enter, nextWait);
    t.third = count(enterAgain, thirdWait);
    t.ok = true;
    return t;
}

// ---- the message screens' decoding -----------------------------------------------------------------------

struct DecodeFigures {
    double reading = 0; // reading the capture files into memory
    double screens = 0; // every message screen's decoding: split, header scan, text lines, header values
    double check = 0;   // what the fetch itself decodes per message: split and text lines (more lines needed?)
};

// What the message screens decode of each capture, done over all of them; the sum of the lengths of the
// texts they give, so that none of the work can be left out.
std::size_t decodeScreens(const std::vector<std::string>& captures) {
    std::size_t produced = 0;
    for (const std::string& bytes : captures) {
        const CapturedMessage message = splitCapture(bytes);
        HeaderScanner scanner;
        for (const std::string& line : message.header) scanner.take(ShortText(line));
        const MessageText text = messageText(message, 5);
        for (const std::string& line : text.lines) produced += line.size();
        const MessageSummary& m = scanner.summary();
        produced += fitAddress(decodeHeaderText(m.from.view()), 40).size();
        for (const ShortText* field : {&m.subject, &m.date, &m.received, &m.returnPath, &m.mailer, &m.messageId,
                                       &m.status}) {
            produced += decodeHeaderText(field->view()).size();
        }
    }
    return produced;
}

std::size_t decodeForFetch(const std::vector<std::string>& captures) {
    std::size_t produced = 0;
    for (const std::string& bytes : captures) {
        const MessageText text = messageText(splitCapture(bytes), 5);
        produced += text.lines.size() + (text.complete ? 1 : 0);
    }
    return produced;
}

DecodeFigures timeDecoding(const std::string& folder, int count, int rounds) {
    std::vector<double> reading, screens, check;
    std::size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        std::vector<std::string> captures;
        for (int n = 1; n <= count; ++n) captures.push_back(readAll(fs::path(folder) / (std::to_string(n) + ".tmp")));
        reading.push_back(secondsSince(start));
        start = Clock::now();
        sink += decodeScreens(captures);
        screens.push_back(secondsSince(start));
        start = Clock::now();
        sink += decodeForFetch(captures);
        check.push_back(secondsSince(start));
    }
    std::printf("  (decoding gave %zu bytes of text in all)\n", sink);
    return {median(reading), median(screens), median(check)};
}

// ---- the runs --------------------------------------------------------------------------------------------

struct Figures {
    std::vector<double> autoFetch, noneFetch, poplib, floor, floorFiles, floorWaits, mpop, autoNext, autoThird,
        inProcess;
    std::size_t autoFetchBytes = 0, noneFetchBytes = 0, autoNextBytes = 0, autoThirdBytes = 0;
    std::string secondScreen, nextOutput;
    std::string poplibFolder;
    std::unique_ptr<ProgramFolder> lastAuto, lastNone;
    int count = 0;
};

void measure(const Options& o, const Target& t, Figures& f) {
    const bool slowOnes = t.rttMs > 0; // the one-at-a-time clients: once, when each reply costs a round trip
    enum Kind { programAuto, programNone, poplib, floorClient, floorWithFiles, floorWithWaits, mpopClient, library };
    const Kind kinds[] = {programAuto, programNone, poplib,      floorClient,
                          floorWithFiles, floorWithWaits, mpopClient, library};
    constexpr std::size_t kindCount = sizeof kinds / sizeof kinds[0];
    for (int round = 0; round < o.rounds; ++round) {
        for (std::size_t k = 0; k < kindCount; ++k) {
            const Kind kind = kinds[(k + static_cast<std::size_t>(round)) % kindCount];
            if ((round > 0 || !o.slowClients) && slowOnes && (kind == programNone || kind == poplib)) continue;
            if (kind == programNone && o.overTls()) continue; // none is plain POP3
            if (kind == programAuto || kind == programNone) {
                // "auto" stands for the set's own mode: auto in plain POP3, tls or starttls over TLS.
                const char* security = kind == programAuto ? o.programSecurity() : "none";
                auto folder = std::make_unique<ProgramFolder>(o, t, security);
                PtyRun r = runInPty(o, *folder);
                if (!r.ok) fail(t.label + ", the program: " + r.why);
                std::printf("  round %d, %s, program, popsecurity %s: %.3f s to the first message screen, %.1f ms "
                            "Enter to the next, %.1f ms to the third\n",
                            round + 1, t.label.c_str(), security, r.fetch, 1000 * r.next, 1000 * r.third);
                if (kind == programAuto) {
                    f.autoFetch.push_back(r.fetch);
                    f.autoNext.push_back(r.next);
                    f.autoThird.push_back(r.third);
                    f.autoFetchBytes = r.fetchBytes;
                    f.autoNextBytes = r.nextBytes;
                    f.autoThirdBytes = r.thirdBytes;
                    f.secondScreen = r.secondScreen;
                    f.nextOutput = r.nextOutput;
                    f.lastAuto = std::move(folder);
                } else {
                    f.noneFetch.push_back(r.fetch);
                    f.noneFetchBytes = r.fetchBytes;
                    f.lastNone = std::move(folder);
                }
            } else if (kind == poplib) {
                if (!f.poplibFolder.empty()) fs::remove_all(f.poplibFolder);
                f.poplibFolder = freshFolder("poplib");
                PoplibRun p =
                    runPoplibFetch(o.poplib, t.address(), o.user, o.password, f.poplibFolder, o.poplibMode(), o.caFile);
                if (p.seconds < 0) fail(t.label + ": poplib failed");
                std::printf("  round %d, %s, poplib: %.3f s\n", round + 1, t.label.c_str(), p.seconds);
                f.poplib.push_back(p.seconds);
            } else if (kind == library) {
                MailboxSettings& settings = mailboxSettings();
                settings.popserver = ShortText(t.host);
                settings.popport = static_cast<std::uint16_t>(t.port);
                const std::string folder = freshFolder("in-process");
                const OurRun r = runOurFetch(folder);
                fs::remove_all(folder);
                if (!r.ok) fail(t.label + ": the fetch in this process failed");
                std::printf("  round %d, %s, the fetch in this process, screens discarded: %.3f s\n", round + 1,
                            t.label.c_str(), r.seconds);
                f.inProcess.push_back(r.seconds);
            } else if (kind == mpopClient) {
                if (o.mpop.empty()) continue;
                const double s = runMpop(o, t);
                if (s < 0) fail(t.label + ": mpop failed");
                std::printf("  round %d, %s, mpop: %.3f s\n", round + 1, t.label.c_str(), s);
                f.mpop.push_back(s);
            } else if (kind == floorWithWaits) {
                const double s = runFloor(o, t, f.count, std::string(), FloorWaits::required);
                if (s < 0) fail(t.label + ": the floor client with the required waits failed");
                std::printf("  round %d, %s, the floor with the required waits: %.3f s\n", round + 1,
                            t.label.c_str(), s);
                f.floorWaits.push_back(s);
            } else if (kind == floorWithFiles) {
                const std::string folder = freshFolder("floor-files");
                const double s = runFloor(o, t, f.count, folder);
                fs::remove_all(folder);
                if (s < 0) fail(t.label + ": the floor client writing files failed");
                std::printf("  round %d, %s, every command at once, writing the files: %.3f s\n", round + 1,
                            t.label.c_str(), s);
                f.floorFiles.push_back(s);
            } else {
                const double s = runFloor(o, t, f.count);
                if (s < 0) fail(t.label + ": the floor client failed");
                std::printf("  round %d, %s, every command at once: %.3f s\n", round + 1, t.label.c_str(), s);
                f.floor.push_back(s);
            }
            std::fflush(stdout);
        }
    }
}

std::string cell(const std::vector<double>& v) {
    if (v.empty()) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", median(v));
    return buf;
}

std::string ratio(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty()) return "-";
    char buf[64];
    const double r = median(a) / median(b);
    std::snprintf(buf, sizeof buf, r >= 0.1 ? "%.2f" : "%.4f", r);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    // The program's own fetch code run in this process, for the share of the terminal in its figure.
    openConsoleWith(std::make_unique<DiscardingConsole>());
    MailboxSettings& settings = mailboxSettings();
    settings.popname = ShortText(o.user);
    settings.poppass = ShortText(o.password);
    settings.timeout = 120;
    settings.popsecurity = o.tls == "pop3s"      ? PopSecurity::tls
                           : o.tls == "starttls" ? PopSecurity::starttls
                                                 : PopSecurity::automatic;
    if (o.overTls()) settings.popcafile = ShortText(o.caFile);
    const std::string kind = o.tls == "pop3s"      ? "POP3S (TLS from the first byte)"
                             : o.tls == "starttls" ? "STLS"
                                                   : "plain POP3";
    std::vector<Target> targets;
    targets.push_back({"loopback", -1, o.host, o.port});
    for (double rtt : o.rtts) {
        char label[64];
        std::snprintf(label, sizeof label, "%g ms", rtt);
        Target t{label, rtt, "", 0};
        if (!startProxy(o, t)) fail("the delay proxy did not start");
        targets.push_back(t);
    }

    // The server indexes the mailbox on its first access; and every way in is known to work.
    int count = 0;
    for (const Target& t : targets) {
        if (runFloor(o, t, count) < 0) fail(t.label + ": the floor client failed");
    }
    std::printf("%s, port %d; %d messages on the server; round trips: loopback (no proxy)", kind.c_str(), o.port,
                count);
    for (const Target& t : targets) {
        if (t.rttMs >= 0) std::printf(", %s", t.label.c_str());
    }
    std::printf("; %d rounds (once for the one-at-a-time clients above 0 ms)\n\n", o.rounds);

    std::vector<Figures> figures(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        measure(o, targets[i], figures[i]);
    }
    stopProxies();

    std::printf("\ncapture files identical to poplib's (the sizes, and the captures from message 4 on):\n");
    int differing = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Figures& f = figures[i];
        // Without the one-at-a-time clients at a round trip, the loopback's poplib files are the reference.
        const std::string& reference = f.poplibFolder.empty() ? figures[0].poplibFolder : f.poplibFolder;
        const int a = compareCaptures(f.lastAuto->dir(), reference, f.count, 4);
        const int b = f.lastNone ? compareCaptures(f.lastNone->dir(), reference, f.count, 4) : 0;
        std::printf("  %s: popsecurity %s %s, none %s\n", targets[i].label.c_str(), o.programSecurity(),
                    verdict(a).c_str(), f.lastNone ? verdict(b).c_str() : "not run");
        differing += a + b;
    }

    TerminalWrites traced[2];
    const bool tracing = !o.strace.empty() && !o.overTls();
    if (tracing) {
        const char* modes[] = {"auto", "none"};
        for (int m = 0; m < 2; ++m) {
            ProgramFolder folder(o, targets[0], modes[m]);
            const std::string log = freshFolder("strace") + "/trace.log";
            PtyRun r = runInPty(o, folder, log);
            if (!r.ok) fail(std::string("under strace: ") + r.why);
            traced[m] = countTerminalWrites(log);
            if (!traced[m].ok) {
                std::printf("strace's log does not show the View's steps (it is left in %s)\n", log.c_str());
                continue;
            }
            fs::remove_all(fs::path(log).parent_path());
        }
    }

    DecodeFigures d;
    if (!o.overTls()) {
        std::printf("\nthe message screens' decoding over the %d captured files (median of 11):\n", figures[0].count);
        d = timeDecoding(figures[0].poplibFolder, figures[0].count, 11);
    }

    const std::string program = std::string("popsecurity ") + o.programSecurity();
    std::printf("\nfetch phase of a View of %d messages, %s, seconds ('v' to the first message screen for the "
                "program; medians):\n\n",
                count, kind.c_str());
    std::printf("| %d messages, %s |", count, kind.c_str());
    for (const Target& t : targets) std::printf(" %s |", t.rttMs < 0 ? "loopback, no proxy" : t.label.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < targets.size(); ++i) std::printf("---|");
    auto row = [&](const std::string& label, const std::function<std::string(const Figures&)>& value) {
        std::printf("\n| %s |", label.c_str());
        for (const Figures& f : figures) std::printf(" %s |", value(f).c_str());
    };
    auto ms = [](const std::vector<double>& v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", 1000 * median(v));
        return std::string(buf);
    };
    row("program in a pty, " + program + (o.overTls() ? "" : " (pipelined)"),
        [](const Figures& f) { return cell(f.autoFetch); });
    if (!o.overTls()) {
        row("program in a pty, popsecurity none (one at a time)", [](const Figures& f) { return cell(f.noneFetch); });
    }
    row("its fetch code in this process, " + program + ", nothing rendered or written to a terminal",
        [](const Figures& f) { return cell(f.inProcess); });
    row("Python poplib, same commands and files", [](const Figures& f) { return cell(f.poplib); });
    row("mpop, whole messages into an mbox (pipelined)", [](const Figures& f) { return cell(f.mpop); });
    row("floor: greeting; USER, PASS, STAT together; the rest at once; no files",
        [](const Figures& f) { return cell(f.floor); });
    row("the floor writing the same files as it reads the replies",
        [](const Figures& f) { return cell(f.floorFiles); });
    row("floor with the required waits: greeting; CAPA; USER, PASS; STAT; the rest at once; no files",
        [](const Figures& f) { return cell(f.floorWaits); });
    const std::string over = o.overTls() ? " over TLS" : "";
    row("program / floor" + over, [](const Figures& f) { return ratio(f.autoFetch, f.floor); });
    row("program / floor writing the files" + over, [](const Figures& f) { return ratio(f.autoFetch, f.floorFiles); });
    row("program / floor with the required waits" + over,
        [](const Figures& f) { return ratio(f.autoFetch, f.floorWaits); });
    row("program / poplib", [](const Figures& f) { return ratio(f.autoFetch, f.poplib); });
    row("program / mpop", [](const Figures& f) { return ratio(f.autoFetch, f.mpop); });
    row("Enter, message 1 to 2, only the Subject differs (ms)", [&](const Figures& f) { return ms(f.autoNext); });
    row("Enter, message 2 to 3, most fields differ (ms)", [&](const Figures& f) { return ms(f.autoThird); });
    std::printf("\n\n");

    std::printf("bytes read from the pty (loopback): 'v' to the first message screen %zu (%s), %zu (none); "
                "Enter from message 1 to 2 (only the Subject differs) %zu; from 2 to 3 %zu\n",
                figures[0].autoFetchBytes, o.programSecurity(), figures[0].noneFetchBytes,
                figures[0].autoNextBytes, figures[0].autoThirdBytes);
    std::string shownBytes;
    for (const unsigned char c : figures[0].nextOutput) {
        char buf[8];
        std::snprintf(buf, sizeof buf, c == 0x1b ? "\\e" : (c < 0x20 || c >= 0x7f) ? "\\x%02x" : "%c", c);
        shownBytes += buf;
    }
    std::printf("those %zu bytes: %s\n", figures[0].nextOutput.size(), shownBytes.c_str());
    std::printf("the second message screen (loopback):\n%s\n", figures[0].secondScreen.c_str());
    if (tracing) {
        std::printf("\nwrites to the terminal (strace of the program, loopback):\n\n");
        std::printf("| | write calls | bytes |\n|---|---|---|\n");
        std::printf("| 'v' to the socket's close, %d messages, popsecurity auto | %zu | %zu |\n", count,
                    traced[0].fetch.writes, traced[0].fetch.bytes);
        std::printf("| the same, popsecurity none | %zu | %zu |\n", traced[1].fetch.writes, traced[1].fetch.bytes);
        std::printf("| from the socket's close to the first wait for a key | %zu | %zu |\n", traced[0].first.writes,
                    traced[0].first.bytes);
        std::printf("| Enter, message 1 to 2 (only the Subject differs) | %zu | %zu |\n", traced[0].next.writes,
                    traced[0].next.bytes);
        std::printf("| Enter, message 2 to 3 (most fields differ) | %zu | %zu |\n\n", traced[0].third.writes,
                    traced[0].third.bytes);
    }
    const double loopbackFetch = median(figures[0].autoFetch);
    if (!o.overTls()) {
        std::printf("decoding, %d captured files, beside the loopback fetch of %.3f s (auto):\n"
                    "  reading the captures back (%.1f ms in all; the fetch no longer does) and decoding each to "
                    "see whether its text needs more lines, as the fetch does while writing it (%.1f ms in all): "
                    "%.1f%% of the fetch\n"
                    "  every message screen's decoding (split, header scan, text lines, header values), done as "
                    "each screen is shown: %.1f ms in all, %.1f us a screen\n",
                    figures[0].count, loopbackFetch, 1000 * d.reading, 1000 * d.check,
                    100 * d.check / loopbackFetch, 1000 * d.screens, 1e6 * d.screens / figures[0].count);
    }
    std::printf("\nthe ratios that judge the program (at most 1.25 at a round trip, under 100 bytes):\n");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].rttMs <= 0) continue;
        std::printf("  %s: program / floor%s %.2f, / floor with the required waits %.2f\n",
                    targets[i].label.c_str(), over.c_str(), median(figures[i].autoFetch) / median(figures[i].floor),
                    median(figures[i].autoFetch) / median(figures[i].floorWaits));
    }
    if (tracing) {
        std::printf("  Enter to a screen that differs in one field: %zu bytes in %zu writes\n",
                    traced[0].next.bytes, traced[0].next.writes);
    }
    for (Figures& f : figures) {
        if (!f.poplibFolder.empty()) fs::remove_all(f.poplibFolder);
    }
    return differing == 0 ? 0 : 1;
}
