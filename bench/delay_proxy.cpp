// A TCP proxy that stands in for a long link: it listens on a loopback address, forwards each connection
// to the server, and holds the bytes of each direction for half the round trip before passing them on.
// Bytes are delayed by the time they arrived, not by turns of request and reply, so a client that sends
// commands ahead of their replies has them all on the way at once, and nothing is ever reordered. It
// limits no bandwidth and holds as much as either side sends. TCP's handshake is stood for too: the
// server's greeting arrives two round trips after the client's connect(), as over a real link.
// What a client sends before the server speaks (a TLS hello) reaches the server with the connection.
//
//   quillbox_delay_proxy LISTEN_HOST TARGET_HOST TARGET_PORT ROUND_TRIP_MS
//
// It takes a free port on LISTEN_HOST and prints "listening PORT" once it accepts connections; it runs
// until it is killed. ROUND_TRIP_MS may be fractional; 0 forwards at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void noDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Both sockets of one proxied connection; closed when the last direction using them is done.
struct Link {
    int client = -1;
    int server = -1;
    ~Link() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
    // A direction failed: the whole connection ends, as a broken link would.
    void abort() const {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
};

// One direction: what was read from `from`, each piece due at its arrival time plus the delay.
class Direction {
public:
    Direction(std::shared_ptr<Link> link, int from, int to, Clock::duration delay)
        : link_(std::move(link)), from_(from), to_(to), delay_(delay) {}

    void start(const std::shared_ptr<Direction>& self) {
        startReading(self);
        startWriting(self, to_);
    }
    // Reading may start before the other end is connected (with a delay only): what comes is held, due
    // at its arrival plus the delay, and passed on once writing starts.
    void startReading(const std::shared_ptr<Direction>& self) {
        std::thread([self] { self->readLoop(); }).detach();
    }
    void startWriting(const std::shared_ptr<Direction>& self, int to) {
        to_ = to; // before the thread starts, which therefore sees it
        if (delay_ > Clock::duration::zero()) std::thread([self] { self->writeLoop(); }).detach();
    }

private:
    struct Piece {
        Clock::time_point due;
        std::string bytes; // empty: the end of the input, passed on as a half-close
    };

    void readLoop() {
        char buf[65536];
        for (;;) {
            // Acknowledged at once, as the program's own socket acknowledges (TCP_QUICKACK before each
            // wait): the proxy is the peer the server's kernel sees, and its delayed acknowledgement would
            // stretch a server's Nagle wait (a reply held behind the one before) to 40 ms.
            int one = 1;
            ::setsockopt(from_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            ssize_t n = ::recv(from_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (delay_ == Clock::duration::zero()) {
                if (!sendAll(to_, buf, static_cast<std::size_t>(n))) {
                    link_->abort();
                    return;
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            pieces_.push_back({Clock::now() + delay_, std::string(buf, static_cast<std::size_t>(n))});
            wake_.notify_one();
        }
        if (delay_ == Clock::duration::zero()) {
            ::shutdown(to_, SHUT_WR);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back({Clock::now() + delay_, std::string()});
        wake_.notify_one();
    }

    void writeLoop() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !pieces_.empty(); });
                piece = std::move(pieces_.front());
                pieces_.pop_front();
            }
            // Pieces are queued in order of arrival with one delay, so each is due no earlier than the one
            // before; sleeping here never holds back a piece that is due sooner.
            std::this_thread::sleep_until(piece.due);
            if (piece.bytes.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            if (!sendAll(to_, piece.bytes.data(), piece.bytes.size())) {
                link_->abort();
                return;
            }
        }
    }

    std::shared_ptr<Link> link_;
    int from_, to_;
    Clock::duration delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Piece> pieces_;
};

sockaddr_in address(const char* host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host, &a.sin_addr) != 1) {
        std::fprintf(stderr, "delay proxy: %s is not a dotted IPv4 address\n", host);
        std::exit(2);
    }
    return a;
}

// Serves one accepted client: its connection to the server, then both directions.
void proxy(int client, sockaddr_in target, Clock::duration oneWay) {
    auto link = std::make_shared<Link>();
    link->client = client;
    // Over a real link the server's greeting reaches the client two round trips after its connect():
    // one and a half for TCP's handshake to reach the server, half for the greeting to come back. The
    // local connect returns at once, so the server is reached three one-way delays later instead. What
    // the client sends first (a TLS hello) is read from the start, so it reaches the server with the
    // connection, as it would travel behind TCP's handshake, not half a round trip after it.
    std::shared_ptr<Direction> up;
    if (oneWay > Clock::duration::zero()) {
        up = std::make_shared<Direction>(link, client, -1, oneWay);
        up->startReading(up);
        std::this_thread::sleep_for(3 * oneWay);
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        std::perror("delay proxy: connect");
        if (server >= 0) ::close(server);
        ::shutdown(client, SHUT_RDWR); // ends the reading; link closes the client
        return;
    }
    link->server = server;
    noDelay(server);
    auto down = std::make_shared<Direction>(link, server, client, oneWay);
    if (up) {
        up->startWriting(up, server);
    } else {
        up = std::make_shared<Direction>(link, client, server, oneWay);
        up->start(up);
    }
    down->start(down);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LISTEN_HOST TARGET_HOST TARGET_PORT ROUND_TRIP_MS\n", argv[0]);
        return 2;
    }
    const sockaddr_in listenAt = address(argv[1], 0);
    const sockaddr_in target = address(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])));
    const double roundTripMs = std::atof(argv[4]);
    const auto oneWay = std::chrono::nanoseconds(std::llround(roundTripMs * 1e6 / 2));
    ::signal(SIGPIPE, SIG_IGN);

    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&listenAt), sizeof listenAt) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("delay proxy: listen");
        return 1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    std::printf("listening %u\n", ntohs(bound.sin_port));
    std::fflush(stdout);

    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("delay proxy: accept");
            return 1;
        }
        noDelay(client);
        std::thread([client, target, oneWay] { proxy(client, target, oneWay); }).detach();
    }
}
