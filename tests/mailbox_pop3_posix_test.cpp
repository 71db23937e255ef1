// Status-line reading against the scripted server: line limits, the +OK test, closes and silence.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/pop3.h"
#include "mailbox/settings.h"
#include "net/tcp.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;

// A connected link to a server whose greeting is the reply under test.
class StatusReading : public ::testing::Test {
protected:
    // The silence limit counts whole seconds, so 1 may end a wait after a few milliseconds at a second's
    // turn: cases that must get their line wait longer.
    void connectWithGreeting(Reply greeting, std::int32_t timeout = 5) {
        ASSERT_TRUE(server.listening());
        server.setGreeting(std::move(greeting));
        mailboxSettings().timeout = timeout;
        ServerAddress address;
        ASSERT_TRUE(resolveHost(ShortText(server.host()), address));
        address.port = portToNetwork(pop3Port);
        link = createLink();
        ASSERT_EQ(openLink(link, address, 5), 0);
        activeLink = link;
    }
    void TearDown() override {
        activeLink = noLink;
        closeLink(link);
    }

    ScriptedPop3 server;
    TcpLink link = noLink;
};

TEST_F(StatusReading, LongLineComesAsItsFirst512CharactersThenTheRest) {
    std::string line = "+OK" + std::string(597, 'x');
    connectWithGreeting(Reply::line(line));
    EXPECT_EQ(readStatus(), "+OK");
    EXPECT_FALSE(linkClosed);
    EXPECT_EQ(replyLength, 512);
    EXPECT_EQ(std::string(replyBuffer), line.substr(0, 512));
    EXPECT_EQ(readStatus(), "xxx");
    EXPECT_EQ(replyLength, 88);
    EXPECT_EQ(std::string(replyBuffer), std::string(88, 'x'));
}

TEST_F(StatusReading, TakesNothingBehindTheLineFeed) {
    connectWithGreeting(Reply::raw("+OK one\r\n+OK two\r\n"));
    EXPECT_EQ(readStatus(), "+OK");
    EXPECT_EQ(std::string(replyBuffer), "+OK one");
    char next[16] = {};
    bool closed = false;
    ASSERT_TRUE(waitForData(link, 2000));
    ASSERT_TRUE(receiveLine(link, next, sizeof next, closed));
    EXPECT_EQ(std::string(next), "+OK two");
}

struct StatusCase {
    const char* name;
    Reply greeting;
    std::string status;
    bool ok;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class StatusCases : public StatusReading, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCases, GivesTheFirstThreeBytesOrZeroOnAnEnd) {
    const StatusCase& c = GetParam();
    connectWithGreeting(c.greeting, c.status == "000" ? 1 : 5);
    ShortText status = readStatus();
    EXPECT_EQ(status.str(), c.status);
    EXPECT_EQ(replyOk(status), c.ok);
    EXPECT_EQ(linkClosed, c.status == "000");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusCases,
    ::testing::Values(StatusCase{"Positive", Reply::line("+OK hello"), "+OK", true},
                      StatusCase{"Negative", Reply::line("-ERR busy"), "-ER", false},
                      StatusCase{"LowerCase", Reply::line("+ok hello"), "+ok", false},
                      StatusCase{"ShortLine", Reply::line("+O"), std::string("+O\0", 3), false},
                      StatusCase{"BareLineFeed", Reply::raw("+OK\n"), "+OK", true},
                      StatusCase{"ClosedMidLine", Reply::raw("+OK hal").thenClose(), "000", false},
                      StatusCase{"ClosedBeforeLine", Reply::raw("").thenClose(), "000", false},
                      StatusCase{"Reset", Reply::raw("+OK hal").thenReset(), "000", false},
                      StatusCase{"SilentBeforeLine", Reply::silent(), "000", false},
                      StatusCase{"SilentMidLine", Reply::raw("+OK hal").thenSilence(), "000", false},
                      StatusCase{"Trickled", Reply::line("+OK slow").trickled(20), "+OK", true}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
