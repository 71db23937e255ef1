// The connection's line reader and the plain TCP connect, on a socket pair and against loopback servers.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/scripted_pop3.h"
#include "fixtures/stream_pair_posix.h"
#include "net/connection.h"
#include "net/socket.h"
#include "support/clock.h"

namespace quillbox {
namespace {

using namespace std::string_literals;
using test::StreamPair;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Got {
    LineRead read;
    std::string line;
    bool operator==(const Got&) const = default;
    friend void PrintTo(const Got& g, std::ostream* os) {
        const char* names[] = {"line", "piece", "closed", "silent"};
        *os << names[static_cast<int>(g.read)] << " \"" << g.line << "\"";
    }
};

struct LineCase {
    const char* name;
    std::string bytes;     // written, then the peer closes
    std::size_t maxLength;
    std::vector<Got> reads; // every read up to and including the first closed
};

const LineCase lineCases[] = {
    {"StatusLine", "+OK ready\r\n", 512, {{LineRead::line, "+OK ready"}, {LineRead::closed, ""}}},
    {"OnlyCrBeforeLfRemoved", "a\rb\r\n", 512, {{LineRead::line, "a\rb"}, {LineRead::closed, ""}}},
    {"BareLfEndsLine", "abc\nxyz\n", 512, {{LineRead::line, "abc"}, {LineRead::line, "xyz"}, {LineRead::closed, ""}}},
    {"EmptyLine", "\r\n\r\n", 512, {{LineRead::line, ""}, {LineRead::line, ""}, {LineRead::closed, ""}}},
    {"LoneCrIsData", "abc\rdef", 512, {{LineRead::closed, "abc\rdef"}}},
    {"NulIsData", "a\0b\r\nnext\r\n"s, 512, {{LineRead::line, "a\0b"s}, {LineRead::line, "next"}, {LineRead::closed, ""}}},
    {"UnfinishedLineBeforeClose", "last\r\npart", 512, {{LineRead::line, "last"}, {LineRead::closed, "part"}}},
    {"LongLineInPieces", "abcdefghij\r\nk\r\n", 4,
     {{LineRead::piece, "abcd"}, {LineRead::piece, "efgh"}, {LineRead::line, "ij"}, {LineRead::line, "k"}, {LineRead::closed, ""}}},
    // A line of exactly the limit is whole, its CR LF included; one byte more makes a piece.
    {"LineOfTheLimit", "abcd\r\nabcde\r\n", 4,
     {{LineRead::line, "abcd"}, {LineRead::piece, "abcd"}, {LineRead::line, "e"}, {LineRead::closed, ""}}},
};

class LineReading : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReading, GivesEachLineThenTheClose) {
    const LineCase& c = GetParam();
    StreamPair pair;
    ASSERT_TRUE(pair.stream);
    pair.write(c.bytes);
    pair.closePeer();
    Connection connection(std::move(pair.stream), 2000);
    std::vector<Got> reads;
    std::string line;
    for (int i = 0; i < 10; ++i) {
        LineRead read = connection.readLine(line, c.maxLength);
        reads.push_back({read, line});
        if (read == LineRead::closed || read == LineRead::silent) break;
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_TRUE(connection.ended());
}

INSTANTIATE_TEST_SUITE_P(Bytes, LineReading, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A link splits its segments anywhere: a line end whose LF comes later is still one line end.
TEST(Connection, CrLfArrivingInTwoPartsIsOneLineEnd) {
    StreamPair pair;
    Connection connection(std::move(pair.stream), 2000);
    std::thread server([&] {
        pair.write("Subject: a\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.write("\n\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.write("\n.\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.write("\n");
    });
    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(connection.readLine(line, 4096), LineRead::line);
        lines.push_back(line);
    }
    server.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"Subject: a", "", "."}));
    EXPECT_EQ(connection.buffered(), 0u);
}

TEST(Connection, BytesBehindTheLineStayBuffered) {
    StreamPair pair;
    pair.write("+OK one\r\n+OK two\r\n");
    Connection connection(std::move(pair.stream), 2000);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "+OK one");
    EXPECT_EQ(connection.buffered(), 9u);
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "+OK two");
    EXPECT_EQ(connection.buffered(), 0u);
}

// TLS is laid over a connection only with nothing unread: bytes behind the last line would be taken for
// replies of the secured session. The connection then ends.
TEST(Connection, TlsStartsOnlyWithNothingUnread) {
    StreamPair pair;
    pair.write("+OK Begin TLS\r\n+OK injected\r\n");
    Connection connection(std::move(pair.stream), 2000);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    TlsOutcome outcome;
    EXPECT_FALSE(connection.startTls(TlsPolicy{"127.0.0.1", "", std::nullopt}, outcome));
    EXPECT_EQ(outcome.failure, TlsFailure::none);
    EXPECT_TRUE(connection.ended());
    EXPECT_EQ(connection.readLine(line, 512), LineRead::closed);
}

// Silence counts in milliseconds from the last byte; once it has ended a wait, nothing waits again.
// A look at the first byte: a short wait that ends empty leaves the connection as it was, the byte seen
// is still the line's, and a wait of the whole silence limit ends the connection as a read would.
TEST(Connection, PeekByteLooksWithoutTaking) {
    StreamPair pair;
    Connection connection(std::move(pair.stream), 300);
    auto start = Clock::now();
    EXPECT_EQ(connection.peekByte(50), -1);
    EXPECT_GE(msSince(start), 45);
    EXPECT_FALSE(connection.ended());
    pair.write("\x16+OK\r\n");
    EXPECT_EQ(connection.peekByte(1000), 0x16);
    EXPECT_EQ(connection.peekByte(0), 0x16);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "\x16+OK");
    start = Clock::now();
    EXPECT_EQ(connection.peekByte(5000), -1); // bounded by the silence limit
    EXPECT_LT(msSince(start), 1000);
    EXPECT_TRUE(connection.ended());
}

TEST(Connection, SilenceEndsTheWaitAndTheConnection) {
    StreamPair pair;
    pair.write("+OK hal");
    Connection connection(std::move(pair.stream), 300);
    std::string line;
    auto start = Clock::now();
    EXPECT_EQ(connection.readLine(line, 512), LineRead::silent);
    EXPECT_EQ(line, "+OK hal");
    EXPECT_GE(msSince(start), 290);
    EXPECT_LT(msSince(start), 2000);
    start = Clock::now();
    EXPECT_EQ(connection.readLine(line, 512), LineRead::silent);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(connection.send("QUIT\r\n"));
    EXPECT_LT(msSince(start), 50);
    EXPECT_EQ(pair.sent(), "");
}

TEST(Connection, AnswerWithinTheLimitIsNoSilence) {
    // A trickle every 300 ms under a limit of 500 ms, and an answer after 700 ms under a limit of 1 s.
    struct Case {
        int limitMs;
        int stepMs;
        std::string bytes;
    };
    for (const Case& c : {Case{500, 300, "+OK"}, Case{1000, 700, "+"}}) {
        SCOPED_TRACE(c.limitMs);
        StreamPair pair;
        Connection connection(std::move(pair.stream), c.limitMs);
        std::thread server([&] {
            for (char b : c.bytes + "\r\n") {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stepMs));
                pair.write(std::string(1, b));
            }
        });
        std::string line;
        EXPECT_EQ(connection.readLine(line, 512), LineRead::line);
        EXPECT_EQ(line, c.bytes);
        server.join();
    }
}

TEST(Connection, SendGoesOutAsItStandsAndAClosedPeerFailsIt) {
    StreamPair pair;
    Connection connection(std::move(pair.stream), 1000);
    ASSERT_TRUE(connection.send("USER joe\r\nPASS x\r\n"));
    EXPECT_EQ(pair.sent(1000), "USER joe\r\nPASS x\r\n");
    pair.closePeer();
    bool failed = false;
    for (int i = 0; i < 10 && !failed; ++i) failed = !connection.send("QUIT\r\n"); // no SIGPIPE either
    EXPECT_TRUE(failed);
    EXPECT_TRUE(connection.ended());
}

std::unique_ptr<ByteStream> connectTo(const std::string& host, int port, int limitMs, ConnectOutcome& outcome) {
    ServerAddress address;
    if (!resolveHost(ShortText(host), address)) return nullptr;
    address.port = portToNetwork(static_cast<std::uint16_t>(port));
    std::unique_ptr<ByteStream> stream;
    outcome = connectStream(address, millisNow() + limitMs, stream);
    return stream;
}

TEST(Connect, ReachesTheServerAndReadsItsGreeting) {
    test::ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    ConnectOutcome outcome{};
    auto stream = connectTo(server.host(), server.port(), 5000, outcome);
    ASSERT_EQ(outcome, ConnectOutcome::connected);
    Connection connection(std::move(stream), 5000);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "+OK ready");
    ASSERT_TRUE(connection.send("QUIT\r\n"));
    ASSERT_TRUE(server.waitForCommands(0, 1, 5000));
    EXPECT_EQ(server.commands(0), std::vector<std::string>{"QUIT"});
}

// Commands leave as they are sent, never held back for the acknowledgement of the ones before (Nagle).
TEST(Connect, TheSocketSendsEachPieceAtOnce) {
    test::ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    ConnectOutcome outcome{};
    auto stream = connectTo(server.host(), server.port(), 5000, outcome);
    ASSERT_EQ(outcome, ConnectOutcome::connected);
    EXPECT_TRUE(stream->sendsAtOnce());
    Connection connection(std::move(stream), 5000);
    EXPECT_TRUE(connection.sendsAtOnce());
    EXPECT_TRUE(connection.sendsAhead());
}

// Bytes sent ahead never wait for room: far more than the sockets hold is taken at once while the peer
// reads nothing, and the rest goes out, in order, while the program waits for the peer's answer, which
// the peer gives only once it has read everything (a server that waits for its replies to be read).
TEST(Connection, SentAheadGoesOutDuringTheWaitForTheReply) {
    StreamPair pair;
    ASSERT_TRUE(pair.stream);
    Connection connection(std::move(pair.stream), 10000);
    std::string bytes;
    for (int k = 0; bytes.size() < (std::size_t{8} << 20); ++k) bytes += "TOP " + std::to_string(k) + " 7\r\n";
    const auto start = Clock::now();
    ASSERT_TRUE(connection.sendAhead(bytes));
    ASSERT_TRUE(connection.sendAhead("QUIT\r\n"));
    EXPECT_LT(msSince(start), 2000) << "sendAhead waited for the peer";
    std::string read;
    std::thread peer([&pair, &read, total = bytes.size() + 6] {
        char chunk[65536];
        while (read.size() < total) {
            const ssize_t got = ::recv(pair.peer, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            read.append(chunk, static_cast<std::size_t>(got));
        }
        pair.write("+OK all read\r\n");
    });
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), LineRead::line);
    peer.join();
    EXPECT_EQ(line, "+OK all read");
    EXPECT_TRUE(read == bytes + "QUIT\r\n") << "the bytes came out of order or not at all";
    // A plain send after bytes sent ahead keeps its place behind them.
    ASSERT_TRUE(connection.sendAhead("NOOP\r\n"));
    ASSERT_TRUE(connection.send("RSET\r\n"));
    EXPECT_EQ(pair.sent(1000), "NOOP\r\nRSET\r\n");
}

// A server that answers and closes while bytes sent ahead are still waiting to go out: the push fails,
// and the answer it gave is read all the same.
TEST(Connection, TheAnswerBeforeACloseIsReadWhileBytesWaitToGoOut) {
    StreamPair pair;
    ASSERT_TRUE(pair.stream);
    Connection connection(std::move(pair.stream), 5000);
    ASSERT_TRUE(connection.sendAhead(std::string(std::size_t{2} << 20, 'x')));
    pair.write("-ERR go away\r\n");
    pair.closePeer();
    std::string line;
    EXPECT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "-ERR go away");
}

TEST(Connect, RefusalFailsAtOnceAndSilenceAtTheDeadline) {
    test::RefusingAddress refusing;
    test::UnansweredAddress unanswered;
    ASSERT_TRUE(refusing.ok());
    ASSERT_TRUE(unanswered.ok());
    ConnectOutcome outcome{};
    auto start = Clock::now();
    EXPECT_EQ(connectTo(refusing.host(), refusing.port(), 30000, outcome), nullptr);
    EXPECT_EQ(outcome, ConnectOutcome::refused);
    EXPECT_LT(msSince(start), 2000);
    start = Clock::now();
    EXPECT_EQ(connectTo(unanswered.host(), unanswered.port(), 600, outcome), nullptr);
    EXPECT_EQ(outcome, ConnectOutcome::timedOut);
    EXPECT_GE(msSince(start), 590);
    EXPECT_LT(msSince(start), 2000);
    // No address at all (nothing the look-up found) connects nowhere, at once.
    std::unique_ptr<ByteStream> stream;
    EXPECT_EQ(connectStream(ServerAddress{}, millisNow() + 5000, stream), ConnectOutcome::refused);
    EXPECT_EQ(stream, nullptr);
}

} // namespace
} // namespace quillbox
