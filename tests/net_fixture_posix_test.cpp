// The scripted POP3 server itself: default replies, deletion on QUIT, the script, faults, the record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/scripted_pop3.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// A bare blocking client on a socket of its own, so the fixture is checked without the program's code.
struct Client {
    int fd = -1;
    explicit Client(const test::ScriptedPop3& server) {
        const std::string& host = server.host();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return;
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    bool waitForData(int ms) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // One byte: 1 taken, 0 the server closed, -1 a receive error.
    int receiveByte(std::uint8_t& byte) const {
        char c = 0;
        ssize_t got = recv(fd, &c, 1, 0);
        if (got == 1) byte = static_cast<std::uint8_t>(c);
        return got > 0 ? 1 : static_cast<int>(got);
    }
    void send(const std::string& bytes) const { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The next line without CR LF, "<closed>" when the server closed first, "<none>" when nothing came
    // within 5 s.
    std::string line() const {
        std::string text;
        std::uint8_t byte = 0;
        while (waitForData(5000)) {
            if (receiveByte(byte) != 1) return "<closed>";
            if (byte == '\n') {
                if (!text.empty() && text.back() == '\r') text.pop_back();
                return text;
            }
            text += static_cast<char>(byte);
        }
        return "<none>";
    }
    std::string ask(const std::string& command) const {
        send(command + "\r\n");
        return line();
    }
    // Every byte up to the server's close; "<none>" added when 5 s pass without a byte.
    std::string rest() const {
        std::string bytes;
        std::uint8_t byte = 0;
        while (waitForData(5000)) {
            if (receiveByte(byte) != 1) return bytes;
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
        Client c(server);
        ASSERT_NE(c.fd, -1);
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
        Client c(server);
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
        Client c(server);
        EXPECT_EQ(c.line(), "+OK ready");
        EXPECT_EQ(c.ask("TOP 1 7"), "-ERR any top");
        EXPECT_EQ(c.ask("TOP 2 7"), "+OK");
        EXPECT_EQ(c.line(), "number two");
        EXPECT_EQ(c.line(), ".");
        EXPECT_EQ(c.ask("dele 1"), "-ERR not now");
        EXPECT_EQ(c.ask("QUIT"), "+OK scripted");
        EXPECT_EQ(c.line(), "<closed>");
    }
    Client again(server);
    EXPECT_EQ(again.line(), "+OK second visit");
    EXPECT_EQ(server.messages().size(), 2u); // scripted replies change nothing in the mailbox
    EXPECT_EQ(server.commands(0), (Lines{"TOP 1 7", "TOP 2 7", "dele 1", "QUIT"}));
}

TEST(ScriptedPop3, ReplyBytesGoOutExactly) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    const std::string odd = "+OK \0x\ry"s + std::string(600, 'L') + "\r\n";
    server.setGreeting(Reply::raw(odd).thenClose());
    Client c(server);
    EXPECT_EQ(c.rest(), odd); // then the close, mid-dialogue
    ASSERT_TRUE(server.waitForEnd(0, 5000));
}

TEST(ScriptedPop3, TrickleSendsOneByteAtATime) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setGreeting(Reply::line("+OK").trickled(50));
    Client c(server);
    ASSERT_TRUE(c.waitForData(5000));
    char seen[8];
    EXPECT_EQ(recv(c.fd, seen, sizeof seen, MSG_PEEK), 1);
    EXPECT_EQ(c.line(), "+OK");
}

TEST(ScriptedPop3, SilenceKeepsConnectionOpenAndRecords) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("PASS", Reply::raw("+O").thenSilence());
    Client c(server);
    EXPECT_EQ(c.line(), "+OK ready");
    EXPECT_EQ(c.ask("USER joe"), "+OK");
    c.send("PASS x\r\n");
    c.send("QUIT\r\n");
    ASSERT_TRUE(server.waitForCommands(0, 3, 5000));
    EXPECT_EQ(server.commands(0), (Lines{"USER joe", "PASS x", "QUIT"}));
    std::uint8_t byte = 0;
    for (char expected : {'+', 'O'}) {
        ASSERT_TRUE(c.waitForData(5000));
        ASSERT_EQ(c.receiveByte(byte), 1);
        EXPECT_EQ(byte, expected);
    }
    EXPECT_FALSE(c.waitForData(200)); // nothing more, and no close
    EXPECT_FALSE(server.waitForEnd(0, 0));
}

TEST(ScriptedPop3, ResetMakesReceiveFail) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("USER", Reply::raw("").thenReset());
    Client c(server);
    EXPECT_EQ(c.line(), "+OK ready");
    c.send("USER joe\r\n");
    ASSERT_TRUE(c.waitForData(5000));
    std::uint8_t byte = 0;
    EXPECT_EQ(c.receiveByte(byte), -1); // an error, not an orderly close
    ASSERT_TRUE(server.waitForEnd(0, 5000));
}

TEST(ScriptedPop3, StopListeningRefusesLaterConnects) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    Client before(server);
    EXPECT_EQ(before.line(), "+OK ready");
    server.stopListening();
    EXPECT_FALSE(server.listening());
    Client after(server);
    EXPECT_EQ(after.fd, -1);
    EXPECT_EQ(before.ask("NOOP"), "+OK"); // open connections go on
}

} // namespace
} // namespace quillbox
