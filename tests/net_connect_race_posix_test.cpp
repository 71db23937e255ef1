// The connect over several addresses as RFC 8305 has it: IPv6 first, the next address begun 250 ms
// after one that has not answered, the first to connect winning, each attempt bounded. The addresses
// are loopback listeners of the test's own (no name is looked up): one that answers (the scripted
// server), one that refuses (a bound port without a listener) and one that never answers (a listener
// whose accept queue is full).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ipv6_loopback_posix.h"
#include "fixtures/scripted_pop3.h"
#include "net/connection.h"
#include "net/socket.h"
#include "support/clock.h"

namespace quillbox {
namespace {

using Clock = std::chrono::steady_clock;
using test::ipv6Loopback;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A port on an address that refuses (bound, not listening) or never answers (listening, queue filled).
class DeadPort {
public:
    enum class Kind { refusing, unanswered };
    DeadPort(Kind kind, const std::string& host, int port) {
        const bool six = host.find(':') != std::string::npos;
        sockaddr_storage a{};
        socklen_t length = 0;
        if (six) {
            auto* p = reinterpret_cast<sockaddr_in6*>(&a);
            p->sin6_family = AF_INET6;
            p->sin6_port = htons(static_cast<std::uint16_t>(port));
            inet_pton(AF_INET6, host.c_str(), &p->sin6_addr);
            length = sizeof *p;
        } else {
            auto* p = reinterpret_cast<sockaddr_in*>(&a);
            p->sin_family = AF_INET;
            p->sin_port = htons(static_cast<std::uint16_t>(port));
            inet_pton(AF_INET, host.c_str(), &p->sin_addr);
            length = sizeof *p;
        }
        fd_ = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
            release();
            return;
        }
        if (kind == Kind::refusing) {
            ok_ = true;
            return;
        }
        // Backlog 0 holds one connection; the filler takes it, and every later SYN is dropped.
        filler_ = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen(fd_, 0) != 0 || filler_ < 0 ||
            connect(filler_, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
            release();
            return;
        }
        ok_ = true;
    }
    ~DeadPort() { release(); }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    bool ok() const { return ok_; }

private:
    void release() {
        if (fd_ >= 0) close(fd_);
        if (filler_ >= 0) close(filler_);
        fd_ = filler_ = -1;
    }
    int fd_ = -1;
    int filler_ = -1;
    bool ok_ = false;
};

enum class Slot { answering, refusing, unanswered };

struct RaceCase {
    const char* name;
    Slot first;  // the IPv6 address (::1)
    Slot second; // the IPv4 address (the scripted server's 127.0.x.y)
    ConnectOutcome outcome;
    int minMs, maxMs; // when connectStream returned
    friend void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectRace : public ::testing::TestWithParam<RaceCase> {};

constexpr int limitMs = 1000;

TEST_P(ConnectRace, TriesTheAddressesInTurn) {
    if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) here";
    const RaceCase& c = GetParam();
    // Both addresses share one port, as the addresses of one name do: the IPv4 side picks it.
    std::unique_ptr<test::ScriptedPop3> four, six;
    std::unique_ptr<DeadPort> deadFour, deadSix;
    int port = 0;
    for (int tries = 0; tries < 20; ++tries) {
        four = std::make_unique<test::ScriptedPop3>("", 0);
        if (!four->listening()) continue;
        port = four->port();
        if (c.first == Slot::answering) {
            six = std::make_unique<test::ScriptedPop3>("::1", port);
            if (six->listening()) break;
        } else {
            deadSix = std::make_unique<DeadPort>(
                c.first == Slot::refusing ? DeadPort::Kind::refusing : DeadPort::Kind::unanswered, "::1", port);
            if (deadSix->ok()) break;
        }
        port = 0;
    }
    ASSERT_NE(port, 0) << "no port free on both loopback addresses";
    const std::string fourHost = four->host();
    if (c.second != Slot::answering) {
        four.reset(); // its port is now the dead one's
        deadFour = std::make_unique<DeadPort>(
            c.second == Slot::refusing ? DeadPort::Kind::refusing : DeadPort::Kind::unanswered, fourHost, port);
        ASSERT_TRUE(deadFour->ok());
    }

    ServerAddress address;
    address.addresses = {*parseHost("::1").literal, *parseHost(fourHost).literal};
    address.port = portToNetwork(static_cast<std::uint16_t>(port));
    std::unique_ptr<ByteStream> stream;
    const auto start = Clock::now();
    const ConnectOutcome outcome = connectStream(address, millisNow() + limitMs, stream);
    const long long took = msSince(start);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    ASSERT_EQ(stream != nullptr, c.outcome == ConnectOutcome::connected);
    if (!stream) return;
    // The winner is the server that answers: its greeting comes, and it alone was connected to.
    Connection connection(std::move(stream), 2000);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "+OK ready");
    const test::ScriptedPop3& winner = four ? *four : *six;
    EXPECT_EQ(winner.connectionCount(), 1);
}

// A round trip on loopback is well under the slack given here.
constexpr int slack = 150;

INSTANTIATE_TEST_SUITE_P(
    Addresses, ConnectRace,
    ::testing::Values(
        RaceCase{"IPv6AnswersAtOnce", Slot::answering, Slot::unanswered, ConnectOutcome::connected, 0, slack},
        RaceCase{"IPv6UnansweredIPv4After250ms", Slot::unanswered, Slot::answering, ConnectOutcome::connected,
                 nextAttemptMs - 10, nextAttemptMs + slack},
        RaceCase{"IPv6RefusedIPv4AtOnce", Slot::refusing, Slot::answering, ConnectOutcome::connected, 0, slack},
        RaceCase{"BothRefused", Slot::refusing, Slot::refusing, ConnectOutcome::refused, 0, slack},
        // The first attempt ends at the limit, the second as long after its own start.
        RaceCase{"BothUnanswered", Slot::unanswered, Slot::unanswered, ConnectOutcome::timedOut,
                 limitMs + nextAttemptMs - 10, limitMs + nextAttemptMs + slack},
        RaceCase{"OneRefusedOneUnanswered", Slot::refusing, Slot::unanswered, ConnectOutcome::timedOut, limitMs - 10,
                 limitMs + slack}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
