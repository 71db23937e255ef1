// The two deleting operations against the scripted server: the deferred deletion of the list, and
// Delete all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/delete_all.h"
#include "mailbox/deletion.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

const std::vector<std::string> mailbox = {"Subject: one\r\n\r\n1\r\n", "Subject: two\r\n\r\n2\r\n",
                                          "Subject: three\r\n\r\n3\r\n"};

class Deleting : public test::ScriptedMailboxHarness {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScriptedMailboxHarness::SetUp());
        server.setMessages(mailbox);
    }
};

// ---- Deferred deletion ----

struct DeferredCase {
    const char* name;
    bool listExists;
    std::string list;
    int refusedDele; // 0: none
    Commands commands;
    std::vector<std::string> left; // subjects of the messages the server keeps
    std::vector<std::string> log;
    friend void PrintTo(const DeferredCase& c, std::ostream* os) { *os << c.name; }
};

class Deferred : public Deleting, public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(Deferred, SendsDeleInMarkingOrderThenQuit) {
    const DeferredCase& c = GetParam();
    // The View marked the list's numbers; the file then holds exactly the case's bytes.
    std::vector<std::int32_t> marked;
    for (std::size_t at = 0; at + 4 <= c.list.size(); at += 4) marked.push_back(static_cast<unsigned char>(c.list[at]));
    viewAndMark(server, marked);
    fs::remove(listPath());
    if (c.listExists) std::ofstream(listPath(), std::ios::binary) << c.list;
    if (c.refusedDele) server.setReply("DELE", Reply::line("-ERR no such message"), c.refusedDele);
    if (!c.log.empty()) console->keys("\r");

    deleteMarkedMessages(marks);

    ASSERT_TRUE(server.waitForEnd(0, 3000)) << "the link was left open";
    EXPECT_EQ(server.commands(0), c.commands);
    std::vector<std::string> left;
    for (const std::string& text : server.messages()) left.push_back(text.substr(9, text.find('\r') - 9));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(logMessages(), c.log);
    EXPECT_FALSE(console->keysLeft());
}

const Commands login = {"USER joe", "PASS secret"};
Commands plus(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Deferred,
    ::testing::Values(
        DeferredCase{"ThreeThenOne", true, std::string("\3\0\0\0\1\0\0\0", 8), 0,
                     plus(login, {"UIDL", "DELE 3", "DELE 1", "QUIT"}), {"two"}, {}},
        DeferredCase{"SecondOfThreeRefused", true, std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12), 2,
                     plus(login, {"UIDL", "DELE 1", "DELE 2"}), {"one", "two", "three"}, {"ERROR!  Message does not exist.  Server: -ERR no such message"}},
        DeferredCase{"EmptyList", true, "", 0, plus(login, {"QUIT"}), {"one", "two", "three"}, {}},
        DeferredCase{"CutInsideARecord", true, std::string("\2\0\0\0\3\0", 6), 0,
                     plus(login, {"UIDL", "DELE 2", "QUIT"}), {"one", "three"}, {}},
        DeferredCase{"NoList", false, "", 0, login, {"one", "two", "three"}, {}}),
    [](const ::testing::TestParamInfo<DeferredCase>& info) { return std::string(info.param.name); });

TEST_F(Deleting, DeferredDeletionRewritesOneRowAndReportsARefusal) {
    viewAndMark(server, {1, 2});
    server.setReply("DELE", Reply::line("-ERR no such message"), 2);
    struct Seen {
        std::string row1, row3;
        std::string deletingRow;
    } seen;
    console->onExhausted = [&] {
        seen.row1 = rowText(1);
        seen.row3 = rowText(3);
        console->keys("\r");
    };
    deleteMarkedMessages(marks);
    EXPECT_EQ(seen.row1.substr(0, 26), "Unable to Delete message. ");
    // Message 1 was shown as "Deleted.", but without the logoff the server keeps it: the user is told.
    EXPECT_EQ(seen.row3.substr(0, 53), "Nothing was deleted: the server keeps every message. ");
    // The screen before the refusal: both numbers on row 13, "Deleted." only for the first.
    EXPECT_NE(console->output.find("Deleting message 1.Deleted.Deleting message 2."), std::string::npos);
}

// ---- Delete all ----

TEST_F(Deleting, DeleteAllDeletesOneToTheCountThenShowsAndLogsTheTotal) {
    console->idle().keys("\r"); // Enter alone answers Yes, pressed once the question is shown
    console->keys("\r");

    deleteAllMessages();

    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), plus(login, {"STAT", "DELE 1", "DELE 2", "DELE 3", "QUIT"}));
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(rowText(1).substr(0, 32), "Deleted 3 messages from server. ");
    EXPECT_EQ(consoleScreen().at(1, 1).fg, 12);
    EXPECT_EQ(consoleScreen().at(9, 1).fg, 15);
    EXPECT_NE(console->output.find("Checking for mail... 3 New messages!"), std::string::npos);
    EXPECT_NE(console->output.find("Deleting Message  3Deleted."), std::string::npos);
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"Deleted ALL mail from server.",
                                                       "Deleted a total of 3 messages."}));
    std::vector<std::string> stamps = logStamps();
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(stamps[0], stamps[1]);
    EXPECT_FALSE(console->keysLeft());
}

// Delete all looks the configured name up itself, without a word on screen, and connects there.
TEST_F(Deleting, DeleteAllLooksTheServerUpItself) {
    console->idle().keys("\r\r");
    const int before = server.connectionCount();
    deleteAllMessages();
    EXPECT_EQ(server.connectionCount(), before + 1);
    EXPECT_NE(console->output.find("Connecting to " + server.host() + "...Connected!"), std::string::npos);
    EXPECT_EQ(console->output.find("resolve"), std::string::npos);
}

TEST_F(Deleting, DeleteAllAnsweredNoConnectsNowhere) {
    console->idle().keys("n\r");
    deleteAllMessages();
    EXPECT_EQ(rowText(1).substr(0, 64), "This feature will DELETE all your email without asking you      ");
    EXPECT_EQ(rowText(2).substr(0, 24), "to confirm each message.");
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.messages().size(), 3u);
    EXPECT_FALSE(console->keysLeft());
}

TEST_F(Deleting, DeleteAllShowsTheCountAsReceived) {
    std::vector<std::string> seven;
    for (int k = 1; k <= 7; ++k) seven.push_back("Subject: " + std::to_string(k) + "\r\n\r\nx\r\n");
    server.setMessages(seven);
    server.setReply("STAT", Reply::line("+OK 007 700"));
    console->idle().keys("\r\r");

    deleteAllMessages();

    EXPECT_NE(console->output.find("Checking for mail... 007 New messages!"), std::string::npos);
    EXPECT_EQ(rowText(1).substr(0, 32), "Deleted 7 messages from server. ");
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    Commands commands = server.commands(0);
    ASSERT_EQ(commands.size(), 11u);
    EXPECT_EQ(commands[9], "DELE 7");
    EXPECT_EQ(logMessages().back(), "Deleted a total of 7 messages.");
}

TEST_F(Deleting, DeleteAllRefusedDeleEndsWithoutQuit) {
    server.setReply("DELE", Reply::line("-ERR no"), 2);
    console->idle().keys("\r\r");

    deleteAllMessages();

    EXPECT_EQ(rowText(5), "Deleting Message  2ERROR!  Message doesn't exist.Deleted." + std::string(23, ' '));
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), plus(login, {"STAT", "DELE 1", "DELE 2"}));
    EXPECT_EQ(server.messages().size(), 3u);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  Message doesn't exist.  Server: -ERR no"});
    EXPECT_FALSE(console->keysLeft());
}

// Escape typed while deleting calls it off: no DELE more and no QUIT, so the server keeps every message,
// and the user is told so.
TEST_F(Deleting, EscapeCallsTheDeletionOffAndNothingIsDeleted) {
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "Delete all" : "deferred deletion");
        const int connection = server.connectionCount();
        if (all) {
            console->idle().keys("\r\x1b\r");
            deleteAllMessages();
        } else {
            viewAndMark(server, {1, 2});
            console->keys("\x1b\r");
            deleteMarkedMessages(marks);
        }
        ASSERT_TRUE(server.waitForEnd(connection, 3000));
        for (const std::string& command : server.commands(connection)) {
            EXPECT_NE(command.substr(0, 4), "DELE");
            EXPECT_NE(command, "QUIT");
        }
        EXPECT_EQ(server.messages().size(), 3u);
        EXPECT_FALSE(console->keysLeft());
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ERROR!  Deletion called off with Escape; nothing was deleted.");
    }
}


// ---- The truth after a failed logoff ----

// QUIT refused after the server removed some, or carried out with its reply lost, or a server that cannot
// be reached again: a second login finds out, and the screen and the log say what the server did.
struct LogoffCase {
    const char* name;
    bool deleteAll;
    bool uidl;                                // the server answers UIDL
    std::function<void(ScriptedPop3&)> fault; // scripted on the server before the operation
    std::vector<std::string> lines;           // rows the screen ends with, each the start of a row, in order
    std::vector<std::string> log;
    std::vector<std::string> left;            // subjects the server keeps
    friend void PrintTo(const LogoffCase& c, std::ostream* os) { *os << c.name; }
};

class FailedLogoff : public Deleting, public ::testing::WithParamInterface<LogoffCase> {};

TEST_P(FailedLogoff, TellsWhatTheServerDid) {
    const LogoffCase& c = GetParam();
    // One size for all three, so only Message-ID tells them apart where there is no UIDL.
    server.setMessages({"Message-ID: <1@x>\r\nSubject: one\r\n\r\n1\r\n",
                        "Message-ID: <2@x>\r\nSubject: two\r\n\r\n2\r\n",
                        "Message-ID: <3@x>\r\nSubject: six\r\n\r\n3\r\n"});
    if (!c.uidl) server.setReply("UIDL", Reply::line("-ERR no UIDL here"));
    c.fault(server);
    if (c.deleteAll) {
        console->idle().keys("\r\r");
        deleteAllMessages();
    } else {
        viewAndMark(server, {1, 3});
        console->keys("\r");
        deleteMarkedMessages(marks);
    }

    EXPECT_FALSE(console->keysLeft());
    std::vector<std::string> left;
    for (const std::string& text : server.messages()) {
        const std::size_t at = text.find("Subject: ") + 9;
        left.push_back(text.substr(at, text.find('\r', at) - at));
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(logMessages(), c.log);
    int row = 1;
    for (const std::string& line : c.lines) {
        while (row <= 25 && rowText(row).rfind(line, 0) != 0) ++row;
        EXPECT_LE(row, 25) << "not on the screen in this order: " << line;
    }
    EXPECT_EQ(console->output.find("Nothing was deleted"), std::string::npos);
    EXPECT_EQ(console->output.find("Sending username"), console->output.rfind("Sending username"))
        << "the second login is out of sight";
}

// The server removes the messages marked, except those whose DELE the script answers.
void refuseQuitAfterRemoving(ScriptedPop3& s, const std::vector<int>& kept) {
    for (int n : kept) s.setReply("DELE", Reply::line("+OK"), n);
    s.setReply("QUIT", Reply::line("-ERR some deleted messages not removed").carriedOutAnyway(), ScriptedPop3::any, 0);
}
void loseQuitReply(ScriptedPop3& s) { s.setReply("QUIT", Reply::raw("").thenClose().carriedOutAnyway(), ScriptedPop3::any, 0); }
void unreachableAfterwards(ScriptedPop3& s) {
    loseQuitReply(s);
    s.setGreeting(Reply::raw("").thenClose(), 1);
}

const std::string logoffLine = "Unable to logoff server.";
const std::string again = "Logging in again to see what the server did...";
const std::string unknownLog =
    "ERROR!  The server cannot be reached again after the failed logoff: what was deleted is unknown.";

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedLogoff,
    ::testing::Values(
        LogoffCase{"DeferredRefusedAfterRemovingOne", false, true, [](ScriptedPop3& s) { refuseQuitAfterRemoving(s, {3}); },
                   {logoffLine, again, "Marked message 1 was deleted.", "Marked message 3 is still on the server: not deleted."},
                   {"ERROR!  Unable to logoff server.  Server: -ERR some deleted messages not removed",
                    "Marked message 1 was deleted.", "ERROR!  Marked message 3 is still on the server: not deleted."},
                   {"two", "six"}},
        // Without UIDL the message kept is found by its header, though it moved from 3 to 2.
        LogoffCase{"DeferredNoUidlRefusedAfterRemovingOne", false, false,
                   [](ScriptedPop3& s) { refuseQuitAfterRemoving(s, {3}); },
                   {logoffLine, again, "Marked message 1 was deleted.", "Marked message 3 is still on the server: not deleted."},
                   {"ERROR!  Unable to logoff server.  Server: -ERR some deleted messages not removed",
                    "Marked message 1 was deleted.", "ERROR!  Marked message 3 is still on the server: not deleted."},
                   {"two", "six"}},
        LogoffCase{"DeferredReplyLost", false, true, loseQuitReply,
                   {logoffLine, again, "Marked message 1 was deleted.", "Marked message 3 was deleted."},
                   {"ERROR!  Unable to logoff server.", "Marked message 1 was deleted.", "Marked message 3 was deleted."},
                   {"two"}},
        LogoffCase{"DeferredNoUidlReplyLost", false, false, loseQuitReply,
                   {logoffLine, again, "Marked message 1 was deleted.", "Marked message 3 was deleted."},
                   {"ERROR!  Unable to logoff server.", "Marked message 1 was deleted.", "Marked message 3 was deleted."},
                   {"two"}},
        LogoffCase{"DeferredUnreachable", false, true, unreachableAfterwards,
                   {logoffLine, again, "The server cannot be reached again: what was deleted is unknown."},
                   {"ERROR!  Unable to logoff server.", unknownLog}, {"two"}},
        LogoffCase{"DeleteAllRefusedAfterRemovingOne", true, true, [](ScriptedPop3& s) { refuseQuitAfterRemoving(s, {2, 3}); },
                   {"Logging in again... the server holds 2 messages now (3 before)."},
                   {"ERROR!  Unable to logoff server!  Server: -ERR some deleted messages not removed",
                    "ERROR!  After the failed logoff the server holds 2 messages (3 before)."},
                   {"two", "six"}},
        LogoffCase{"DeleteAllReplyLost", true, true, loseQuitReply,
                   {"Logging in again... the server holds no messages: all 3 were deleted."},
                   {"ERROR!  Unable to logoff server!", "After the failed logoff the server holds no messages: all 3 were deleted."},
                   {}},
        // A count the program cannot hold tells nothing: never "all were deleted".
        LogoffCase{"DeleteAllCountOutOfRangeAfterwards", true, true,
                   [](ScriptedPop3& s) {
                       loseQuitReply(s);
                       s.setReply("STAT", Reply::line("+OK 2147483648 100"), ScriptedPop3::any, 1);
                   },
                   {"Logging in again... the server cannot be reached: what was deleted is unknown."},
                   {"ERROR!  Unable to logoff server!", unknownLog}, {}},
        LogoffCase{"DeleteAllUnreachable", true, true, unreachableAfterwards,
                   {"Logging in again... the server cannot be reached: what was deleted is unknown."},
                   {"ERROR!  Unable to logoff server!", unknownLog}, {}}),
    [](const ::testing::TestParamInfo<LogoffCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
