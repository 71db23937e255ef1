// The View choice against the scripted server: the files of the fetch, the message screens, the marks,
// and the failures of the fetch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

class View : public test::ScriptedMailboxHarness {
protected:
    static std::string cells(const Screen& screen, int col, int row, std::size_t count) {
        return screen.rowText(row, col, col + static_cast<int>(count) - 1);
    }
};

const std::string longSubject = "0123456789abcdefghij0123456789ABCDEFGHIJ-cut-here";
const std::string longBody = "Body 1 runs on and on beyond the forty columns it may use";

std::vector<std::string> threeMessages() {
    std::string first = "From: Alice <alice@example.org>\r\nSubject: " + longSubject +
                        "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nReceived: from one.example\r\n"
                        "Received: from two.example\r\nReturn-Path: <alice@example.org>\r\n"
                        "X-Mailer: Tester 1.0\r\nMESSAGE-ID: <1@example.org>\r\nStatus: RO\r\n\r\n" +
                        longBody + "\r\n";
    for (int k = 2; k <= 8; ++k) first += "Body " + std::to_string(k) + "\r\n";
    return {first, "From: bob@example.org\r\nSubject: Second\r\n\r\nOnly line\r\n",
            "From: carol@example.org\r\nSubject:Hello\r\nReceived: from a.example\r\n\tby b.example\r\n"
            "X-Mailer:\r\nDate: today\r\n\r\n.leading dot\r\n"};
}

TEST_F(View, FetchWritesCaptureAndSizeFilesThenLogsOff) {
    server.setMessages(threeMessages());
    std::int32_t count = 0;
    EXPECT_TRUE(fetchMessageCopies(marks, count));
    EXPECT_EQ(count, 3);

    std::vector<std::string> stored = server.messages();
    std::string header1 = stored[0].substr(0, stored[0].find("\r\n\r\n") + 4);
    std::string body1 = longBody + "\r\n";
    for (int k = 2; k <= 7; ++k) body1 += "Body " + std::to_string(k) + "\r\n";
    EXPECT_EQ(fileBytes("1.tmp"), header1 + body1 + ".\r\n");
    EXPECT_EQ(fileBytes("2.tmp"), "From: bob@example.org\r\nSubject: Second\r\n\r\nOnly line\r\n.\r\n");
    EXPECT_EQ(fileBytes("3.tmp"), stored[2].substr(0, stored[2].find("\r\n\r\n") + 4) + "..leading dot\r\n.\r\n");
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(fileBytes(std::to_string(n) + ".siz"),
                  std::to_string(n) + " " + std::to_string(stored[n - 1].size()) + "\r\n");
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), (Commands{"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "LIST 2",
                                            "TOP 2 7", "LIST 3", "TOP 3 7", "QUIT"}));
    EXPECT_EQ(at(50, 13, "3 New messages!"), "3 New messages!");
    EXPECT_EQ(at(50, 14, "Looking at Message  3"), "Looking at Message  3");
}

TEST_F(View, ShowsEachMessageInNumberOrderAndMarksOnD) {
    server.setMessages(threeMessages());
    std::ofstream("7.tmp") << "not this view's";
    std::ofstream("notes.tmp") << "someone else's";
    struct Shown {
        Screen screen;
        std::vector<bool> captures; // 1.tmp to 3.tmp present
    };
    std::vector<Shown> shown;
    const std::vector<std::string> answers = {"d", "x\r", "D"};
    console->onExhausted = [&] {
        shown.push_back({consoleScreen(), {fs::exists("1.tmp"), fs::exists("2.tmp"), fs::exists("3.tmp")}});
        if (shown.size() <= answers.size()) console->keys(answers[shown.size() - 1]);
        else ADD_FAILURE() << "a key too many was asked for";
    };

    viewMessages(marks);

    ASSERT_EQ(shown.size(), 3u);
    // The capture of a message is gone by the time it is shown; the later ones wait.
    EXPECT_EQ(shown[0].captures, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(shown[1].captures, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(shown[2].captures, (std::vector<bool>{false, false, false}));

    std::vector<std::string> stored = server.messages();
    const Screen& first = shown[0].screen;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Message Number / Size: ", "1 " + std::to_string(stored[0].size())},
        {"From: ", "Alice <alice@example.org>"},
        {"Subject: ", longSubject.substr(0, 40)},
        {"Date: ", "Mon, 1 Jan 2024 10:00:00 +0000"},
        {"Received: ", "from two.example"},
        {"Return Path: ", "<alice@example.org>"},
        {"X-Mailer: ", "Tester 1.0"},
        {"Message Id: ", "<1@example.org>"},
        {"Message Status: ", "RO"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        int row = 5 + static_cast<int>(i);
        EXPECT_EQ(cells(first, 5, row, rows[i].first.size()), rows[i].first) << "row " << row;
        EXPECT_EQ(cells(first, 30, row, rows[i].second.size()), rows[i].second) << "row " << row;
    }
    EXPECT_EQ(first.at(5, 5).fg, 12);
    EXPECT_EQ(first.at(6, 5).fg, 4);
    EXPECT_EQ(first.at(30, 5).fg, 15);
    EXPECT_NE(first.at(70, 7).ch, '-'); // the subject stops after 40 characters
    EXPECT_EQ(cells(first, 29, 14, 32), "First 5 lines of message follow.");
    EXPECT_EQ(first.at(29, 14).fg, 9);
    EXPECT_EQ(cells(first, 5, 24, 24), std::string(24, ' '));
    EXPECT_EQ(cells(first, 5, 16, 40), longBody.substr(0, 40));
    EXPECT_NE(first.at(45, 16).ch, longBody[40]);
    for (int k = 2; k <= 5; ++k) EXPECT_EQ(cells(first, 5, 15 + k, 6), "Body " + std::to_string(k));
    EXPECT_EQ(cells(first, 21, 22, 41), "(D)elete From Server, <CR> Next Message: ");

    const Screen& second = shown[1].screen;
    EXPECT_EQ(cells(second, 30, 7, 6), "Second");
    EXPECT_EQ(cells(second, 5, 16, 9), "Only line");
    EXPECT_EQ(cells(second, 5, 17, 1), " "); // the reply's closing line is no body line

    const Screen& third = shown[2].screen;
    EXPECT_EQ(cells(third, 30, 7, 6), "Hello ");                // "Subject:Hello"
    EXPECT_EQ(cells(third, 30, 9, 24), "from a.example by b.exa"
                                       "m");                    // a folded line continues its field
    EXPECT_EQ(cells(third, 30, 8, 6), "today ");                // the scan goes on past an empty field
    EXPECT_EQ(cells(third, 5, 16, 13), ".leading dot ");       // the server's doubled dot is undone

    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0\3\0\0\0", 8));
    for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(std::to_string(n) + ".siz"));
    EXPECT_EQ(fileBytes("7.tmp"), "not this view's");
    EXPECT_EQ(fileBytes("notes.tmp"), "someone else's");
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(View, RefusedTopEndsWithoutQuitAndKeepsEarlierFiles) {
    server.setMessages({"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n"});
    server.setReply("TOP", Reply::line("-ERR no such message"), 2);
    console->keys("\r");

    viewMessages(marks);

    EXPECT_EQ(rowText(1).substr(0, 22), "Message doesn't exist.");
    EXPECT_EQ(rowText(3).substr(0, 32), "This is caused by a server error");
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  Message doesn't exist.  Server: -ERR no such message"});
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0),
              (Commands{"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "LIST 2", "TOP 2 7"}));
    EXPECT_TRUE(fs::exists("1.tmp"));
    EXPECT_TRUE(fs::exists("1.siz"));
    EXPECT_FALSE(fs::exists("2.tmp"));
}

TEST_F(View, CountThatIsNoNumberIsAnEmptyMailbox) {
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    server.setReply("STAT", Reply::line("+OK 1x 20"));
    console->keys("\r");
    viewMessages(marks);
    EXPECT_EQ(at(50, 13, "NO new mail!"), "NO new mail!");
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), (Commands{"USER joe", "PASS secret", "STAT"}));
    EXPECT_TRUE(fs::is_empty(workDir()));
}

// A capture or size file that cannot be written is reported and ends the view; the program goes on. The
// files are written while the fetch goes on, so the failure is told at the first message screen at the
// latest, after the logoff.
TEST_F(View, UnwritableFileIsReportedAndEndsTheView) {
    struct Blocked {
        const char* name;
        bool link; // a symbolic link to /dev/full (a full disk) in its place: never followed, so it cannot be
                   // opened; otherwise a directory in its place, which cannot be written
    };
    for (Blocked blocked : {Blocked{"1.tmp", false}, Blocked{"1.siz", false}, Blocked{"1.tmp", true},
                            Blocked{"1.siz", true}}) {
        const char* name = blocked.name;
        SCOPED_TRACE(std::string(name) + (blocked.link ? " a link" : " a directory"));
        for (const auto& entry : fs::directory_iterator(workDir())) fs::remove_all(entry.path());
        if (blocked.link)
            fs::create_symlink("/dev/full", name);
        else
            fs::create_directory(name); // a directory in the file's place cannot be written
        ScriptedPop3 server;
        ASSERT_TRUE(server.listening());
        useServer(server);
        server.setMessages({"Subject: a\r\n\r\none\r\n"});
        console->keys("\r");

        viewMessages(marks);

        std::string kind = std::string(name) == "1.tmp" ? "capture" : "size";
        std::string words = "ERROR!  Unable to write the " + kind + " file " + name + ".";
        EXPECT_EQ(at(10, 15, words), words);
        EXPECT_EQ(consoleScreen().at(10, 15).fg, 12);
        EXPECT_FALSE(console->keysLeft());
        ASSERT_TRUE(server.waitForEnd(0, 3000));
        EXPECT_EQ(server.commands(0),
                  (Commands{"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"}));
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), words);
    }
}

// The capture of one TOP reply, sent exactly as given.
struct CaptureCase {
    const char* name;
    std::string reply; // after the status line
    std::string capture;
    bool loggedOff;
    friend void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }
};

class Capture : public View, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(Capture, StoresEachLineAsReceivedWithCrLf) {
    const CaptureCase& c = GetParam();
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    if (c.loggedOff) {
        server.setReply("TOP", Reply::raw("+OK\r\n" + c.reply));
    } else {
        server.setReply("TOP", Reply::raw("+OK\r\n" + c.reply).thenClose());
        mailboxSettings().timeout = 30; // a close must end the capture at once, not the time limit
        console->keys("\r");            // the logoff then finds the connection dropped
    }
    std::int32_t count = 0;
    EXPECT_EQ(fetchMessageCopies(marks, count), c.loggedOff);
    EXPECT_EQ(fileBytes("1.tmp"), c.capture);
    EXPECT_EQ(fileBytes("1.siz").substr(0, 2), "1 ");
}

const std::string tenThousand = "X-Long: " + std::string(10000 - 8, 'x');
const std::string pieceWide(4096, 'a'); // one piece of a long line

INSTANTIATE_TEST_SUITE_P(
    Replies, Capture,
    ::testing::Values(
        CaptureCase{"LineOf10000Bytes", tenThousand + "\r\n\r\nbody\r\n.\r\n", tenThousand + "\r\n\r\nbody\r\n.\r\n", true},
        CaptureCase{"DotStartingALaterPiece", pieceWide + ".\r\nafter\r\n.\r\n", pieceWide + ".\r\nafter\r\n.\r\n", true},
        CaptureCase{"NulBytes", std::string("Subject: a\0b\r\n\r\n\0\r\n.\r\n", 22),
                    std::string("Subject: a\0b\r\n\r\n\0\r\n.\r\n", 22), true},
        CaptureCase{"DoubledDotIsNoEnd", "\r\n..x\r\n.\r\n", "\r\n..x\r\n.\r\n", true},
        CaptureCase{"BareLineFeeds", "A\nB\n.\n", "A\r\nB\r\n.\r\n", true},
        // The bytes of an unfinished line are kept when the server closes, without waiting out the time limit.
        CaptureCase{"ClosedMidReply", "Subject: a\r\n\r\nhalf", "Subject: a\r\n\r\nhalf\r\n", false},
        CaptureCase{"ClosedMidReplyAfterAPiece", pieceWide + "tail", pieceWide + "tail\r\n", false}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox

namespace quillbox {
namespace {

// Whatever a server sends, the View ends (no crash, no hang) with the texts of the step it was at.
struct HostileCase {
    const char* name;
    const char* command;
    std::string reply;
    std::string shown;   // a text the screen holds at the end
    bool quitSent;
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileServer : public View, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, ViewEndsWithTheTextsOfItsStep) {
    const HostileCase& c = GetParam();
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    server.setReply(c.command, Reply::raw(c.reply));
    console->keys(std::string(8, '\r'));

    viewMessages(marks);

    bool shown = false;
    for (int row = 1; row <= 25; ++row) shown = shown || consoleScreen().rowText(row).find(c.shown) != std::string::npos;
    EXPECT_TRUE(shown) << "the screen does not show " << c.shown;
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    Commands sent = server.commands(0);
    EXPECT_EQ(!sent.empty() && sent.back() == "QUIT", c.quitSent);
}

const std::string tenThousandX(10000, 'x');

// A TOP reply that does not end is no summary: the capture stops at 1 MiB and the View ends there, the
// disk spared; the link is dropped without QUIT.
TEST_F(View, EndlessTopReplyStopsAtItsLimit) {
    std::string lines;
    while (lines.size() < (3u << 20)) lines += std::string(1000, 'y') + "\r\n";
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    server.setReply("TOP", Reply::raw("+OK\r\n" + lines).thenSilence());
    console->keys("\r");
    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));
    EXPECT_LE(fs::file_size("1.tmp"), (1u << 20) + 1002);
    EXPECT_GT(fs::file_size("1.tmp"), 1u << 20);
    EXPECT_EQ(rowText(1).substr(0, 22), "Message doesn't exist.");
    std::vector<std::string> log = logMessages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "ERROR!  The server's reply to TOP ran past 1 MiB; the View stopped there.");
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0).back(), "TOP 1 7");
}

// Escape typed during the fetch calls it off: QUIT, no capture file left, no screen of its own, no prompt;
// a key typed ahead that is not Escape stays for the prompts.
TEST_F(View, EscapeDuringTheFetchLogsOffAndLeavesNoFile) {
    server.setMessages({"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n"});
    // Typed between the two messages, where no reply is half read: once message 1 is in (its size file
    // written) and before LIST 2. The condition is asked on the program's thread, in its waits too: in
    // the wait for TOP 1's reply no file of message 1 can come, so it gives up there after a while.
    console->keysWhen(
        [this] {
            if (server.commands(0).size() != 6) return false;
            for (int k = 0; k < 200 && !fs::exists("1.siz"); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return fs::exists("1.siz");
        },
        "\x1b");
    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), (Commands{"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"}));
    EXPECT_TRUE(fs::is_empty(workDir()));
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(logMessages(), std::vector<std::string>{});

    console->keys("d\r"); // typed ahead: the fetch goes through and the first screen takes the "d"
    viewMessages(marks);
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0", 4));
}

// A reset or silence where STAT's answer should be is a dropped connection, not an empty mailbox.
TEST_F(View, LinkLostAtStatIsNoEmptyMailbox) {
    for (const Reply& reply : {Reply::raw("").thenReset(), Reply::silent()}) {
        server.setReply("STAT", reply);
        mailboxSettings().timeout = 1;
        console->keys("\r");
        viewMessages(marks);
        EXPECT_EQ(rowText(2).substr(0, 16), "Can NOT connect.");
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ERROR!  Your internet connection appears to be down!");
        EXPECT_FALSE(console->keysLeft());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileServer,
    ::testing::Values(
        // A count that does not fit 32 bits is a server fault, not an empty mailbox.
        HostileCase{"CountBeyond32Bits", "STAT", "+OK 4294967296 0\r\n", "Message count out of range.", false},
        HostileCase{"CountOf2To31", "STAT", "+OK 2147483648 0\r\n", "Message count out of range.", false},
        HostileCase{"HexCountBeyond32Bits", "STAT", "+OK $100000000 0\r\n", "Message count out of range.", false},
        HostileCase{"CountNotANumber", "STAT", "+OK many 0\r\n", "NO new mail!", false},
        // A refusal's words are no count, even when they begin with a number.
        HostileCase{"RefusalIsNoCount", "STAT", "-ERR 2 mailbox locked\r\n", "NO new mail!", false},
        // A count above what the server holds: its refused TOP ends the view.
        HostileCase{"CountAboveTheMailbox", "STAT", "+OK 2000000000 0\r\n", "Message doesn't exist.", false},
        HostileCase{"RefusalOf10000Bytes", "USER", "-ERR " + tenThousandX + "\r\n", "BAD username.", false},
        // The rest of an over-long status line belongs to it: PASS gets its own reply, and the view goes on.
        HostileCase{"UserReplyOf10000Bytes", "USER", "+OK " + tenThousandX + "\r\n", "First 5 lines", true},
        // NUL bytes behind the status do not hide the line end: the view goes on to its message screen.
        HostileCase{"StatusWithNulBytes", "USER", std::string("+OK\0\0\0\r\n", 8), "First 5 lines", true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
