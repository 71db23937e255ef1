// The POP3 session on a socket pair: status lines and their limits, the +OK test, closes and silence,
// capabilities, and the STLS step up to the handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/stream_pair_posix.h"
#include "pop3/session.h"

namespace quillbox {
namespace {

using namespace std::string_literals;
using test::StreamPair;

struct SessionOnPair : ::testing::Test {
    StreamPair pair;
    Connection connection{std::move(pair.stream), 300};
    Pop3Session session{connection};
};

struct StatusCase {
    const char* name;
    std::string bytes;
    bool closeAfter;
    std::string status;
    std::string line;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class Status : public SessionOnPair, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, IsTheFirstThreeBytesOrZeroOnAnEnd) {
    const StatusCase& c = GetParam();
    pair.write(c.bytes);
    if (c.closeAfter) pair.closePeer();
    Reply reply = session.readReply();
    EXPECT_EQ(reply.status.str(), c.status);
    EXPECT_EQ(reply.line, c.line);
    EXPECT_EQ(reply.ok(), c.status == "+OK");
    EXPECT_EQ(reply.complete, c.status != "000");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Status,
    ::testing::Values(StatusCase{"Positive", "+OK hello\r\n", false, "+OK", "+OK hello"},
                      StatusCase{"Negative", "-ERR busy\r\n", false, "-ER", "-ERR busy"},
                      StatusCase{"LowerCase", "+ok hello\r\n", false, "+ok", "+ok hello"},
                      StatusCase{"ShortLine", "+O\r\n", false, "+O\0"s, "+O"},
                      StatusCase{"BareLineFeed", "+OK\n", false, "+OK", "+OK"},
                      StatusCase{"CrInsideDropped", "+O\rK x\r\n", false, "+OK", "+OK x"},
                      StatusCase{"ClosedMidLine", "+OK hal", true, "000", "+OK hal"},
                      StatusCase{"ClosedBeforeLine", "", true, "000", ""},
                      StatusCase{"SilentMidLine", "+OK hal", false, "000", "+OK hal"},
                      StatusCase{"SilentBeforeLine", "", false, "000", ""}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// A status line arriving in parts, then the replies to the commands after it: each reply is matched to
// its own command, whatever the first line's length and wherever a read ended.
struct StepCase {
    const char* name;
    std::vector<std::string> parts; // written one by one, a pause between them, so each is a read of its own
    std::string firstLine;          // what the first reply keeps
    friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

class RepliesInStep : public SessionOnPair, public ::testing::WithParamInterface<StepCase> {};

TEST_P(RepliesInStep, AStatusLineIsOneReplyWhateverItsLength) {
    const StepCase& c = GetParam();
    std::thread server([&] {
        for (const std::string& part : c.parts) {
            pair.write(part);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        pair.write("-ERR no such message\r\n+OK 7 1234\r\n+OK bye\r\n");
    });
    const Reply first = session.readReply();
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.line, c.firstLine);
    EXPECT_EQ(session.command("LIST 9").line, "-ERR no such message");
    EXPECT_EQ(session.command("LIST 7").line, "+OK 7 1234");
    EXPECT_EQ(session.command("QUIT").line, "+OK bye");
    server.join();
}

const std::string line512 = "+OK" + std::string(509, 'x');
const std::string line2000 = "+OK" + std::string(1997, 'y');

INSTANTIATE_TEST_SUITE_P(
    Lengths, RepliesInStep,
    ::testing::Values(StepCase{"Exactly512SplitBetweenCrAndLf", {line512 + "\r", "\n"}, line512},
                      StepCase{"Exactly512Whole", {line512 + "\r\n"}, line512},
                      StepCase{"Exactly512SplitBeforeCr", {line512, "\r\n"}, line512},
                      StepCase{
                          "Short511SplitBetweenCrAndLf", {line512.substr(0, 511) + "\r", "\n"}, line512.substr(0, 511)},
                      StepCase{"Over512ByOne", {line512 + "z\r\n"}, line512},
                      StepCase{"TwoThousandBytes", {line2000 + "\r\n"}, line2000.substr(0, 512)},
                      StepCase{"TwoThousandBytesInPieces",
                               {line2000.substr(0, 700), line2000.substr(700) + "\r", "\n"},
                               line2000.substr(0, 512)},
                      StepCase{"TwoThousandBytesBareLf", {line2000 + "\n"}, line2000.substr(0, 512)}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(SessionOnPair, AStatusLineThatNeverEndsEndsTheLink) {
    std::thread server([&] {
        const std::string chunk(8192, 'z');
        for (int i = 0; i < 10; ++i) {
            if (::send(pair.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
    });
    const Reply first = session.readReply();
    EXPECT_EQ(first.line.size(), 512u);
    EXPECT_TRUE(connection.ended());
    EXPECT_FALSE(session.command("QUIT").complete);
    server.join();
}

// CR bytes do not count towards the line's 512, but a run of them is still a line that does not end.
TEST_F(SessionOnPair, AStatusLineOfCrBytesEndsTheLink) {
    std::thread server([&] {
        const std::string chunk(8192, '\r');
        for (int i = 0; i < 10; ++i) {
            if (::send(pair.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::send(pair.peer, "+OK hi\r\n", 8, MSG_NOSIGNAL);
    });
    const Reply first = session.readReply();
    EXPECT_FALSE(first.ok());
    EXPECT_TRUE(connection.ended());
    server.join();
}

TEST_F(SessionOnPair, TextStopsAtNulAndSecondWordIsTheCount) {
    pair.write("+OK 3 120\0junk\r\n"s);
    Reply reply = session.readReply();
    EXPECT_EQ(reply.text(), "+OK 3 120");
    EXPECT_EQ(reply.secondWord(), "3");
}

TEST_F(SessionOnPair, CommandIsCutSoItsLineEndAlwaysGoesOut) {
    pair.write("+OK\r\n");
    EXPECT_TRUE(session.command("USER " + std::string(300, 'u')).ok());
    EXPECT_EQ(pair.sent(1000), "USER " + std::string(248, 'u') + "\r\n");
}

TEST_F(SessionOnPair, CapabilitiesAreReadToTheEndOfTheList) {
    pair.write("+OK list\r\nTOP\r\nuidl\r\nSTLS\r\nPIPELINING\r\nSASL PLAIN\r\n.\r\n+OK after\r\n");
    EXPECT_TRUE(session.askCapabilities().ok());
    EXPECT_EQ(pair.sent(1000), "CAPA\r\n");
    const Capabilities& caps = session.capabilities();
    EXPECT_TRUE(caps.known);
    EXPECT_TRUE(caps.stls);
    EXPECT_TRUE(caps.pipelining);
    EXPECT_TRUE(caps.uidl);
    EXPECT_TRUE(caps.top);
    EXPECT_EQ(session.readReply().line, "+OK after");
}

TEST_F(SessionOnPair, RefusedOrUnfinishedCapabilitiesAreUnknown) {
    pair.write("-ERR what\r\n");
    EXPECT_FALSE(session.askCapabilities().ok());
    EXPECT_FALSE(session.capabilities().known);
    pair.write("+OK\r\nSTLS\r\n"); // and then silence
    session.askCapabilities();
    EXPECT_FALSE(session.capabilities().known);
    EXPECT_FALSE(session.capabilities().stls);
}

TEST_F(SessionOnPair, BytesBehindTheStlsAnswerEndTheConnection) {
    pair.write("+OK\r\nSTLS\r\n.\r\n");
    session.askCapabilities();
    ASSERT_TRUE(session.capabilities().stls);
    pair.sent(1000);
    pair.write("+OK Begin TLS\r\n+OK injected\r\n");
    Reply reply;
    TlsOutcome outcome;
    EXPECT_EQ(session.startTls(TlsPolicy{"127.0.0.1", "", std::nullopt}, reply, outcome), TlsStart::injected);
    EXPECT_FALSE(session.capabilities().known); // what the server said before TLS counts for nothing after
    EXPECT_TRUE(connection.ended());
    EXPECT_FALSE(session.command("USER joe").complete);
    EXPECT_EQ(pair.sent(), "STLS\r\n");
}

TEST_F(SessionOnPair, RefusedStlsLeavesThePlainConnection) {
    pair.write("-ERR not now\r\n+OK\r\n");
    Reply reply;
    TlsOutcome outcome;
    EXPECT_EQ(session.startTls(TlsPolicy{"127.0.0.1", "", std::nullopt}, reply, outcome), TlsStart::refused);
    EXPECT_EQ(reply.line, "-ERR not now");
    EXPECT_TRUE(session.command("NOOP").ok());
}

} // namespace
} // namespace quillbox
