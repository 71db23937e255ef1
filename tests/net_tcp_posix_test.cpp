// The TCP client against real sockets: line reading from a socket pair, connects to the scripted server.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/scripted_pop3.h"
#include "net/tcp.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;

// A connected stream pair: link is the side under test, peer the side the test writes to.
struct LinkPair {
    TcpLink link = noLink;
    int peer = -1;
    LinkPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            link = fds[0];
            peer = fds[1];
        }
    }
    ~LinkPair() {
        closeLink(link);
        if (peer >= 0) close(peer);
    }
    void write(const std::string& bytes) const {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void closePeer() {
        close(peer);
        peer = -1;
    }
    // Every byte still waiting on link, taken off it.
    std::string drain() const {
        std::string rest;
        char chunk[512];
        pollfd p{static_cast<int>(link), POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            ssize_t got = recv(static_cast<int>(link), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) break;
            rest.append(chunk, static_cast<std::size_t>(got));
        }
        return rest;
    }
};

struct LineCase {
    const char* name;
    std::string waiting;  // bytes on the link before the call
    int size;             // buffer size handed to receiveLine
    bool result;
    std::string line;     // the buffer's text (true) or what it shows (false)
    bool wholeLine;
    std::string left;     // bytes still on the link afterwards
};

using namespace std::string_literals;

const LineCase lineCases[] = {
    {"StatusLineTakesLineEnd", "+OK ready\r\n", 4097, true, "+OK ready", true, ""},
    {"OnlyCrBeforeLfRemoved", "a\rb\n", 4097, true, "a\rb", true, ""},
    {"CrLfAloneIsEmptyLine", "\r\n", 4097, true, "", true, ""},
    {"LfAloneEndsLine", "abc\nxyz\n", 4097, true, "abc", true, "xyz\n"},
    {"TakesOneLineOnly", "one\r\ntwo\r\n", 4097, true, "one", true, "two\r\n"},
    {"LoneCrEndsLine", "abc\r", 4097, true, "abc", true, ""},
    {"LoneCrLeavesNextLine", "abc\rdef", 4097, true, "abc", true, "def"},
    // The look-ahead ends at the CR; the LF behind it is taken with the line.
    {"LfAfterCrAtEdgeTaken", "abc\r\nnext", 5, true, "abc", true, "next"},
    // ...but a data byte behind such a CR stays on the link.
    {"DataAfterCrAtEdgeKept", "abc\rX", 5, true, "abc", true, "X"},
    {"NoLineEndTakesNothing", "abc", 4097, false, "abc", false, "abc"},
    {"NulIsData", "a\0b\r\nnext\r\n"s, 4097, true, "a\0b"s, true, "next\r\n"},
    {"NulDoesNotHideLineEnd", "\0\0\n"s, 4097, true, "\0\0"s, true, ""},
    {"FullBufferIsPiece", "abcdefgh\r\n", 5, true, "abcd", false, "efgh\r\n"},
};

class ReceiveLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReceiveLineCases, TakesExactlyTheLine) {
    const LineCase& c = GetParam();
    LinkPair pair;
    ASSERT_NE(pair.link, noLink);
    pair.write(c.waiting);
    std::string buffer(static_cast<std::size_t>(c.size), 'z');
    bool closed = true;
    LineInfo info;
    ASSERT_EQ(receiveLine(pair.link, buffer.data(), c.size, closed, &info), c.result);
    EXPECT_FALSE(closed);
    if (c.result) {
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(info.length)), c.line);
        EXPECT_EQ(buffer[static_cast<std::size_t>(info.length)], '\0');
        EXPECT_EQ(info.wholeLine, c.wholeLine);
    } else {
        EXPECT_STREQ(buffer.c_str(), c.line.c_str());
    }
    EXPECT_EQ(pair.drain(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReceiveLineCases, ::testing::ValuesIn(lineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiveLine, NothingWaitingChangesNothing) {
    LinkPair pair;
    char buffer[16] = "old";
    bool closed = true;
    EXPECT_FALSE(receiveLine(pair.link, buffer, sizeof buffer, closed));
    EXPECT_TRUE(closed);
    EXPECT_STREQ(buffer, "old");
    closed = false;
    EXPECT_FALSE(receiveLine(pair.link, buffer, sizeof buffer, closed));
    EXPECT_FALSE(closed);
}

TEST(ReceiveLine, LongLineComesInPiecesOfTheBuffer) {
    LinkPair pair;
    const std::string line(10000, 'x');
    pair.write(line + "\r\nnext\r\n");
    char buffer[4097];
    bool closed = false;
    LineInfo info;
    std::string joined;
    int pieces = 0;
    do {
        ASSERT_TRUE(receiveLine(pair.link, buffer, sizeof buffer, closed, &info));
        ASSERT_LE(info.length, 4096);
        joined.append(buffer, static_cast<std::size_t>(info.length));
        ++pieces;
    } while (!info.wholeLine && pieces < 10);
    EXPECT_EQ(joined, line);
    EXPECT_EQ(pieces, 3);
    ASSERT_TRUE(receiveLine(pair.link, buffer, sizeof buffer, closed, &info));
    EXPECT_STREQ(buffer, "next");
}

TEST(ReceiveLine, CloseEndsReading) {
    LinkPair pair;
    pair.write("last\r\npart");
    pair.closePeer();
    char buffer[64];
    bool closed = false;
    ASSERT_TRUE(receiveLine(pair.link, buffer, sizeof buffer, closed));
    EXPECT_STREQ(buffer, "last");
    // The unfinished rest is no line; the link's end shows once it has been taken by the byte reader.
    EXPECT_FALSE(receiveLine(pair.link, buffer, sizeof buffer, closed));
    EXPECT_FALSE(closed);
    EXPECT_STREQ(buffer, "part");
    std::uint8_t byte = 0;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(receiveByte(pair.link, byte), 1);
    EXPECT_TRUE(dataWaiting(pair.link));
    EXPECT_FALSE(receiveLine(pair.link, buffer, sizeof buffer, closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(receiveByte(pair.link, byte), 0);
}

// Connects a new link to host:110 within timeLimit seconds.
int connectTo(const std::string& host, TcpLink& link, std::int32_t timeLimit = 5) {
    ServerAddress address;
    if (!resolveHost(ShortText(host), address)) return -2;
    address.port = portToNetwork(pop3Port);
    link = createLink();
    return openLink(link, address, timeLimit);
}

bool isOpen(TcpLink link) { return link != noLink && fcntl(static_cast<int>(link), F_GETFD) != -1; }

TEST(ReceiveLine, ResetConnectionCountsAsClosed) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setGreeting(Reply::raw("").thenReset());
    TcpLink link = noLink;
    ASSERT_EQ(connectTo(server.host(), link), 0);
    ASSERT_TRUE(waitForData(link, 5000));
    char buffer[64];
    bool closed = false;
    EXPECT_FALSE(receiveLine(link, buffer, sizeof buffer, closed));
    EXPECT_TRUE(closed);
    closeLink(link);
}

TEST(OpenLink, ConnectsInBlockingMode) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    TcpLink link = noLink;
    ASSERT_EQ(connectTo(server.host(), link), 0);
    EXPECT_EQ(fcntl(static_cast<int>(link), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(waitForData(link, 5000));
    char buffer[64];
    bool closed = false;
    ASSERT_TRUE(receiveLine(link, buffer, sizeof buffer, closed));
    EXPECT_STREQ(buffer, "+OK ready");
    sendText(link, "QUIT\r\n");
    ASSERT_TRUE(server.waitForCommands(0, 1, 5000));
    EXPECT_EQ(server.commands(0), std::vector<std::string>{"QUIT"});
    closeLink(link);
    EXPECT_EQ(link, noLink);
}

TEST(OpenLink, RefusalFailsAtOnceAndLeavesLinkOpen) {
    test::RefusingAddress refusing;
    ASSERT_TRUE(refusing.ok());
    TcpLink link = noLink;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectTo(refusing.host(), link, 30), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(isOpen(link));
    closeLink(link);
}

TEST(OpenLink, UnansweredConnectEndsAtTimeLimitWithLinkClosed) {
    test::UnansweredAddress unanswered;
    ASSERT_TRUE(unanswered.ok());
    for (std::int32_t limit : {0, 2}) {
        SCOPED_TRACE(limit);
        TcpLink link = noLink;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connectTo(unanswered.host(), link, limit), -1);
        auto waited = std::chrono::steady_clock::now() - start;
        // Whole seconds of the tick count: a limit of L ends the wait between L - 1 and L seconds.
        EXPECT_GE(waited, std::chrono::milliseconds(limit == 0 ? 0 : 900));
        EXPECT_LT(waited, std::chrono::seconds(limit == 0 ? 2 : 3));
        EXPECT_EQ(link, noLink);
    }
}

TEST(OpenLink, RejectedDottedTextGivesAddressThatFails) {
    ServerAddress address;
    ASSERT_TRUE(resolveHost("300.1.1.1", address));
    EXPECT_EQ(address.address, 0xFFFFFFFFu);
    // Linux refuses a TCP connect to the broadcast address itself; nothing is sent.
    address.port = portToNetwork(pop3Port);
    TcpLink link = createLink();
    EXPECT_EQ(openLink(link, address, 5), -1);
    closeLink(link);
}

TEST(Link, NoLinkReadsAsClosed) {
    TcpLink link = noLink;
    EXPECT_TRUE(dataWaiting(link));
    char buffer[8] = "old";
    bool closed = false;
    EXPECT_FALSE(receiveLine(link, buffer, sizeof buffer, closed));
    EXPECT_TRUE(closed);
    std::uint8_t byte = 0;
    EXPECT_EQ(receiveByte(link, byte), -1);
    closeLink(link); // harmless
    EXPECT_EQ(link, noLink);
}

TEST(Link, SendToClosedPeerDoesNotRaiseSigpipe) {
    LinkPair pair;
    pair.closePeer();
    sendText(pair.link, "QUIT\r\n"); // a SIGPIPE would end the test binary here
    sendText(pair.link, "QUIT\r\n");
    EXPECT_TRUE(dataWaiting(pair.link));
}

} // namespace
} // namespace quillbox
