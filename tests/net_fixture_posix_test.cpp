// The scripted POP3 server itself: default replies, deletion on QUIT, the script, faults, the record.
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/scripted_pop3.h"
#include "net/tcp.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// A client on the program's own TCP layer.
struct Client {
    TcpLink link = noLink;
    explicit Client(const std::string& host) {
        ServerAddress address;
        if (!resolveHost(ShortText(host), address)) return;
        address.port = portToNetwork(pop3Port);
        link = createLink();
        if (openLink(link, address, 5) != 0) closeLink(link);
    }
    ~Client() { closeLink(link); }
    // The next line, "<closed>" when the server closed first, "<none>" when nothing came within 5 s.
    std::string line() {
        char buffer[4097];
        bool closed = false;
        LineInfo info;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!waitForData(link, 100)) continue;
            if (receiveLine(link, buffer, sizeof buffer, closed, &info)) return std::string(buffer, info.length);
            if (closed) return "<closed>";
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // part of a line: wait for the rest
        }
        return "<none>";
    }
    std::string ask(const std::string& command) {
        sendText(link, ShortText(command + "\r\n"));
        return line();
    }
    // Every byte up to the server's close; "<none>" added when 5 s pass without a byte.
    std::string rest() {
        std::string bytes;
        std::uint8_t byte = 0;
        while (waitForData(link, 5000)) {
            if (receiveByte(link, byte) != 1) return bytes;
            bytes += static_cast<char>(byte);
        }
        return bytes + "<none>";
    }
};

const std::string first = "From: a@example.org\r\nSubject: One\r\n\r\nbody 1\r\n";
const std::string second = "From: b@example.org\nSubject: Two\n\n.dotted\nline 2\nline 3\n";
const std::string third = "Subject: Three\r\n\r\nthird";

TEST(ScriptedPop3, DefaultDialogueAndDeletionOnQuit) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({first, second, third});
    const std::size_t sizes[] = {first.size(), second.size() + 6, third.size() + 2}; // sent with CR LF

    {
        Client c(server.host());
        ASSERT_NE(c.link, noLink);
        EXPECT_EQ(c.line(), "+OK ready");
        EXPECT_EQ(c.ask("USER joe"), "+OK");
        EXPECT_EQ(c.ask("PASS secret"), "+OK");
        EXPECT_EQ(c.ask("STAT"), "+OK 3 " + std::to_string(sizes[0] + sizes[1] + sizes[2]));
        EXPECT_EQ(c.ask("LIST 2"), "+OK 2 " + std::to_string(sizes[1]));
        EXPECT_EQ(c.ask("TOP 2 1"), "+OK");
        Lines top;
        for (int i = 0; i < 5; ++i) top.push_back(c.line());
        EXPECT_EQ(top, (Lines{"From: b@example.org", "Subject: Two", "", "..dotted", "."}));
        EXPECT_EQ(c.ask("DELE 2"), "+OK message deleted");
        EXPECT_EQ(c.ask("DELE 2").substr(0, 4), "-ERR");
        EXPECT_EQ(c.ask("TOP 2 7").substr(0, 4), "-ERR");
        EXPECT_EQ(c.ask("STAT"), "+OK 2 " + std::to_string(sizes[0] + sizes[2]));
        EXPECT_EQ(c.ask("QUIT"), "+OK bye");
        EXPECT_EQ(c.line(), "<closed>");
    }
    EXPECT_EQ(server.commands(0), (Lines{"USER joe", "PASS secret", "STAT", "LIST 2", "TOP 2 1", "DELE 2",
                                         "DELE 2", "TOP 2 7", "STAT", "QUIT"}));
    EXPECT_EQ(server.messages(), (Lines{first, third + "\r\n"}));

    {
        // Without QUIT nothing is removed, and numbers follow the remaining messages.
        Client c(server.host());
        EXPECT_EQ(c.line(), "+OK ready");
        EXPECT_EQ(c.ask("LIST 2"), "+OK 2 " + std::to_string(sizes[2]));
        EXPECT_EQ(c.ask("DELE 1"), "+OK message deleted");
    }
    ASSERT_TRUE(server.waitForEnd(1, 5000));
    EXPECT_EQ(server.commands(1), (Lines{"LIST 2", "DELE 1"}));
    EXPECT_EQ(server.messages().size(), 2u);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(ScriptedPop3, MostSpecificScriptedReplyWins) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({first, second});
    server.setGreeting(Reply::line("+OK second visit"), 1);
    server.setReply("top", Reply::raw("+OK\r\nnumber two\r\n.\r\n"), 2);
    server.setReply("TOP", Reply::line("-ERR any top"));
    server.setReply("DELE", Reply::line("-ERR not now"));
    server.setReply("QUIT", Reply::line("+OK scripted"));
    {
        Client c(server.host());
        EXPECT_EQ(c.line(), "+OK ready");
        EXPECT_EQ(c.ask("TOP 1 7"), "-ERR any top");
        EXPECT_EQ(c.ask("TOP 2 7"), "+OK");
        EXPECT_EQ(c.line(), "number two");
        EXPECT_EQ(c.line(), ".");
        EXPECT_EQ(c.ask("dele 1"), "-ERR not now");
        EXPECT_EQ(c.ask("QUIT"), "+OK scripted");
        EXPECT_EQ(c.line(), "<closed>");
    }
    Client again(server.host());
    EXPECT_EQ(again.line(), "+OK second visit");
    EXPECT_EQ(server.messages().size(), 2u); // scripted replies change nothing in the mailbox
    EXPECT_EQ(server.commands(0), (Lines{"TOP 1 7", "TOP 2 7", "dele 1", "QUIT"}));
}

TEST(ScriptedPop3, ReplyBytesGoOutExactly) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    const std::string odd = "+OK \0x\ry"s + std::string(600, 'L') + "\r\n";
    server.setGreeting(Reply::raw(odd).thenClose());
    Client c(server.host());
    EXPECT_EQ(c.rest(), odd); // then the close, mid-dialogue
    ASSERT_TRUE(server.waitForEnd(0, 5000));
}

TEST(ScriptedPop3, TrickleSendsOneByteAtATime) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setGreeting(Reply::line("+OK").trickled(50));
    Client c(server.host());
    ASSERT_TRUE(waitForData(c.link, 5000));
    char seen[8];
    EXPECT_EQ(recv(static_cast<int>(c.link), seen, sizeof seen, MSG_PEEK), 1);
    EXPECT_EQ(c.line(), "+OK");
}

TEST(ScriptedPop3, SilenceKeepsConnectionOpenAndRecords) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("PASS", Reply::raw("+O").thenSilence());
    Client c(server.host());
    EXPECT_EQ(c.line(), "+OK ready");
    EXPECT_EQ(c.ask("USER joe"), "+OK");
    sendText(c.link, "PASS x\r\n");
    sendText(c.link, "QUIT\r\n");
    ASSERT_TRUE(server.waitForCommands(0, 3, 5000));
    EXPECT_EQ(server.commands(0), (Lines{"USER joe", "PASS x", "QUIT"}));
    std::uint8_t byte = 0;
    for (char expected : {'+', 'O'}) {
        ASSERT_TRUE(waitForData(c.link, 5000));
        ASSERT_EQ(receiveByte(c.link, byte), 1);
        EXPECT_EQ(byte, expected);
    }
    EXPECT_FALSE(waitForData(c.link, 200)); // nothing more, and no close
    EXPECT_FALSE(server.waitForEnd(0, 0));
}

TEST(ScriptedPop3, ResetMakesReceiveFail) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("USER", Reply::raw("").thenReset());
    Client c(server.host());
    EXPECT_EQ(c.line(), "+OK ready");
    sendText(c.link, "USER joe\r\n");
    ASSERT_TRUE(waitForData(c.link, 5000));
    std::uint8_t byte = 0;
    EXPECT_EQ(receiveByte(c.link, byte), -1); // an error, not an orderly close
    ASSERT_TRUE(server.waitForEnd(0, 5000));
}

TEST(ScriptedPop3, StopListeningRefusesLaterConnects) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    Client before(server.host());
    EXPECT_EQ(before.line(), "+OK ready");
    server.stopListening();
    EXPECT_FALSE(server.listening());
    Client after(server.host());
    EXPECT_EQ(after.link, noLink);
    EXPECT_EQ(before.ask("NOOP"), "+OK"); // open connections go on
}

} // namespace
} // namespace quillbox
