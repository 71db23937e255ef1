// The shared login and logoff steps of the three operations: places and texts when all goes well, and
// every failure with its screen, its log entry, the prompt, and what the server received (no QUIT).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/delete_all.h"
#include "mailbox/deletion.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Commands = std::vector<std::string>;

enum class Operation { view, deferred, deleteAll };

// The screen as flowing text: rows without their trailing spaces, joined by line ends, except that a full
// row runs on into the next one (the console wraps there).
std::string screenText() {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
        std::string line = consoleScreen().rowText(row);
        bool full = line.back() != ' ';
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        if (!full) text += '\n';
    }
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
}

std::string withHost(std::string text, const std::string& host) {
    for (std::size_t at; (at = text.find("{h}")) != std::string::npos;) text.replace(at, 3, host);
    return text;
}

class Dialogue : public test::MailboxHarness {
protected:
    // Runs the operation; Delete all gets its Yes first, the deferred deletion a list holding message 1.
    void run(Operation op, const ScriptedPop3& server) {
        switch (op) {
        case Operation::view:
            viewMessages(marks);
            break;
        case Operation::deferred: {
            viewAndMark(server, {1});
            deleteMarkedMessages(marks);
            std::filesystem::remove(listPath()); // as the quit path does
            break;
        }
        case Operation::deleteAll:
            deleteAllMessages();
            break;
        }
    }
    // Keys for Delete all's question come first, pressed once it is shown (typed-ahead keys are dropped).
    void keysFor(Operation op, int enters) {
        if (op == Operation::deleteAll) console->idle().keys("\r");
        console->keys(std::string(enters, '\r'));
    }
};

// ---- All goes well (the greeting judged both ways) ----

struct HappyCase {
    const char* name;
    Operation op;
    bool greetingOk;
    int enters;
    std::vector<std::pair<std::pair<int, int>, std::string>> texts; // (col, row) and text
    std::string screen;                                             // for the flowing layout
    Commands commands;
    std::vector<std::string> log;
    friend void PrintTo(const HappyCase& c, std::ostream* os) { *os << c.name; }
};

class DialogueSteps : public Dialogue, public ::testing::WithParamInterface<HappyCase> {};

TEST_P(DialogueSteps, ShowEachStepInItsPlace) {
    const HappyCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    if (c.op == Operation::deferred) server.setMessages({"Subject: a\r\n\r\nx\r\n"});
    if (!c.greetingOk) server.setGreeting(Reply::line("-ERR busy, but go on"));
    keysFor(c.op, c.enters);

    run(c.op, server);

    for (const auto& [place, text] : c.texts) {
        std::string expected = withHost(text, server.host());
        EXPECT_EQ(at(place.first, place.second, expected), expected)
            << "at (" << place.first << ", " << place.second << ")";
    }
    if (!c.screen.empty()) {
        EXPECT_EQ(screenText(), withHost(c.screen, server.host()));
    }
    ASSERT_TRUE(server.waitForEnd(0, 3000)) << "the link was left open";
    EXPECT_EQ(server.commands(0), c.commands);
    EXPECT_EQ(logMessages(), c.log);
    EXPECT_FALSE(console->keysLeft());
    EXPECT_TRUE(std::filesystem::is_empty(workDir()));
}

const Commands login = {"USER joe", "PASS secret"};
Commands plus(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DialogueSteps,
    ::testing::Values(
        HappyCase{"ViewEmptyMailbox", Operation::view, true, 1,
                  {{{10, 10}, "Connecting to {h}..."}, {{50, 10}, "Connected!"},
                   {{10, 11}, "Sending username... "}, {{50, 11}, "Accepted!"},
                   {{10, 12}, "Sending password... "}, {{50, 12}, "Accepted!"},
                   {{10, 13}, "Checking for mail... "}, {{50, 13}, "NO new mail!"}},
                  "", plus(login, {"STAT"}), {"No mail on POP3 server."}},
        HappyCase{"ViewGreetingRefused", Operation::view, false, 1,
                  {{{10, 10}, "Connecting to {h}...Connected!"}, {{10, 11}, "Sending username... "}},
                  "", plus(login, {"STAT"}), {"No mail on POP3 server."}},
        HappyCase{"Deferred", Operation::deferred, true, 0,
                  {{{10, 10}, "Connecting to {h}..."}, {{50, 10}, "Connected!"},
                   {{10, 11}, "Sending username... "}, {{50, 11}, "Accepted!"},
                   {{10, 12}, "Sending PopPassord... "}, {{50, 12}, "Accepted!"},
                   {{10, 13}, "Deleting message 1."}, {{50, 13}, "Deleted."}},
                  "", plus(login, {"UIDL", "DELE 1", "QUIT"}), {}},
        HappyCase{"DeferredGreetingRefused", Operation::deferred, false, 0,
                  {{{10, 10}, "Connecting to {h}...Connected!"}, {{10, 11}, "Sending username... "}},
                  "", plus(login, {"UIDL", "DELE 1", "QUIT"}), {}},
        HappyCase{"DeleteAllEmptyMailbox", Operation::deleteAll, true, 1, {},
                  "Connecting to {h}...Connected!\nSending username... Accepted!\n"
                  "Sending password... Accepted!\nChecking for mail... NO new mail!",
                  plus(login, {"STAT"}), {}},
        HappyCase{"DeleteAllGreetingRefused", Operation::deleteAll, false, 1, {},
                  "Connecting to {h}...Sending username... Accepted!\n"
                  "Sending password... Accepted!\nChecking for mail... NO new mail!",
                  plus(login, {"STAT"}), {}}),
    [](const ::testing::TestParamInfo<HappyCase>& info) { return std::string(info.param.name); });

// ---- Failures ----

enum class Fault { connectRefused, connectUnanswered, userRefused, passRefused, closedMidReply, silence, quitRefused };

struct FailureCase {
    const char* name;
    Operation op;
    Fault fault;
    std::string screen; // the whole screen as flowing text once the operation has returned
    std::string log;    // empty: no entry; entries one a line
    bool waits;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class DialogueFailures : public Dialogue, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DialogueFailures, ShowLogAndStopWithoutQuit) {
    const FailureCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\nx\r\n"});
    std::unique_ptr<test::RefusingAddress> refusing;
    std::unique_ptr<test::UnansweredAddress> unanswered;
    std::string host = server.host();
    int port = server.port();
    Commands expected;
    switch (c.fault) {
    case Fault::connectRefused:
        refusing = std::make_unique<test::RefusingAddress>();
        ASSERT_TRUE(refusing->ok());
        host = refusing->host();
        port = refusing->port();
        break;
    case Fault::connectUnanswered:
        unanswered = std::make_unique<test::UnansweredAddress>();
        ASSERT_TRUE(unanswered->ok());
        host = unanswered->host();
        port = unanswered->port();
        mailboxSettings().timeout = 1;
        break;
    case Fault::userRefused:
        server.setReply("USER", Reply::line("-ERR who?"));
        expected = {"USER joe"};
        break;
    case Fault::passRefused:
        server.setReply("PASS", Reply::line("-ERR wrong"));
        expected = login;
        break;
    case Fault::closedMidReply:
        server.setReply("PASS", Reply::raw("+OK welc").thenClose());
        expected = login;
        break;
    case Fault::silence:
        server.setReply("USER", Reply::silent());
        mailboxSettings().timeout = 1;
        expected = {"USER joe"};
        break;
    case Fault::quitRefused:
        server.setReply("QUIT", Reply::line("-ERR stay"));
        expected = c.op == Operation::view        ? plus(login, {"STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"})
                   : c.op == Operation::deferred ? plus(login, {"UIDL", "DELE 1", "QUIT"})
                                                 : plus(login, {"STAT", "DELE 1", "QUIT"});
        break;
    }
    useServer(host, port);
    keysFor(c.op, c.waits ? 1 : 0);

    run(c.op, server);

    EXPECT_EQ(screenText(), withHost(c.screen, host));
    std::vector<std::string> log;
    for (std::size_t at = 0; at < c.log.size();) {
        const std::size_t end = std::min(c.log.find('\n', at), c.log.size());
        log.push_back(c.log.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(logMessages(), log);
    EXPECT_FALSE(console->keysLeft());
    if (refusing || unanswered) {
        EXPECT_EQ(server.connectionCount(), 0);
    } else {
        ASSERT_TRUE(server.waitForEnd(0, 3000)) << "the link was left open";
        EXPECT_EQ(server.commands(0), expected);
    }
}

const std::string framedConnect = "\nCan NOT connect.\nThis error is caused by your POP3 server being down or\n"
                                  "maybe a spelling mistake.  Another reason could be the\n"
                                  "BBS's internet connection dropped.";
const std::string framedUser = "BAD username.\n\nThis is caused by mistyping your name.  Or\n"
                               "not having an account on the POP3 server in question";
const std::string framedPass = "BAD Password.\n\nThis is caused by mistyping your password.";
const std::string framedQuit = "Unable to logoff server.\n\nThis is one of those errors that doesn't\n"
                               "mean much.  You can safly ignore it. ;)";
const std::string down = "ERROR!  Your internet connection appears to be down!";
// The server's own words, on a line of their own under ours.
const std::string serverWho = "\nServer: -ERR who?";
const std::string serverWrong = "\nServer: -ERR wrong";
const std::string serverStay = "\nServer: -ERR stay";

INSTANTIATE_TEST_SUITE_P(
    Operations, DialogueFailures,
    ::testing::Values(
        FailureCase{"ViewConnectRefused", Operation::view, Fault::connectRefused, framedConnect, down, true},
        FailureCase{"ViewConnectUnanswered", Operation::view, Fault::connectUnanswered, framedConnect, down, true},
        FailureCase{"ViewUserRefused", Operation::view, Fault::userRefused, framedUser + serverWho,
                    "ERROR!  Your username was not entered correctly.  Server: -ERR who?", true},
        // A reply that never came is a connection that dropped, whatever step awaited it.
        FailureCase{"ViewUserSilence", Operation::view, Fault::silence, framedConnect, down, true},
        FailureCase{"ViewPassRefused", Operation::view, Fault::passRefused, framedPass + serverWrong,
                    "ERROR!  Your password wasn't entered correctly.  Server: -ERR wrong", true},
        FailureCase{"ViewPassClosedMidReply", Operation::view, Fault::closedMidReply, framedConnect, down, true},
        FailureCase{"ViewQuitRefused", Operation::view, Fault::quitRefused, framedQuit + serverStay, "", true},
        FailureCase{"DeferredConnectRefused", Operation::deferred, Fault::connectRefused, framedConnect, down, true},
        FailureCase{"DeferredUserRefused", Operation::deferred, Fault::userRefused, framedUser + serverWho,
                    "ERROR!  Your username was not entered correctly.  Server: -ERR who?", true},
        FailureCase{"DeferredPassRefused", Operation::deferred, Fault::passRefused, framedPass + serverWrong,
                    "ERROR!  Your password was not entered correctly.  Server: -ERR wrong", true},
        FailureCase{"DeferredPassClosedMidReply", Operation::deferred, Fault::closedMidReply, framedConnect, down,
                    true},
        // A refused logoff after accepted DELEs: a second login tells what the server kept.
        FailureCase{"DeferredQuitRefused", Operation::deferred, Fault::quitRefused,
                    framedQuit + serverStay + "\nLogging in again to see what the server did...\n"
                                 "Marked message 1 is still on the server: not deleted.",
                    "ERROR!  Unable to logoff server.  Server: -ERR stay\n"
                    "ERROR!  Marked message 1 is still on the server: not deleted.",
                    true},
        FailureCase{"DeleteAllConnectRefused", Operation::deleteAll, Fault::connectRefused,
                    "Connecting to {h}..." + down, down, true},
        FailureCase{"DeleteAllUserRefused", Operation::deleteAll, Fault::userRefused,
                    "Connecting to {h}...Connected!\nSending username... ERROR!  Your username was entered wrong!" +
                        serverWho,
                    "ERROR!  Your username was entered wrong!  Server: -ERR who?", true},
        FailureCase{"DeleteAllUserSilence", Operation::deleteAll, Fault::silence,
                    "Connecting to {h}...Connected!\nSending username... " + down, down, true},
        FailureCase{"DeleteAllPassRefused", Operation::deleteAll, Fault::passRefused,
                    "Connecting to {h}...Connected!\nSending username... Accepted!\n"
                    "Sending password... ERROR!  Your password was entered wrong!" +
                        serverWrong,
                    "ERROR!  Your password was entered wrong!  Server: -ERR wrong", true},
        FailureCase{"DeleteAllPassClosedMidReply", Operation::deleteAll, Fault::closedMidReply,
                    "Connecting to {h}...Connected!\nSending username... Accepted!\nSending password... " + down, down,
                    true},
        FailureCase{"DeleteAllQuitRefused", Operation::deleteAll, Fault::quitRefused,
                    "Connecting to {h}...Connected!\nSending username... Accepted!\n"
                    "Sending password... Accepted!\nChecking for mail... 1 New messages!\n"
                    "Deleting Message  1                              Deleted.ERROR!  Unable to logoff server!\n"
                    "Server: -ERR stay\nLogging in again... the server holds 1 messages now (1 before).",
                    "ERROR!  Unable to logoff server!  Server: -ERR stay\n"
                    "ERROR!  After the failed logoff the server holds 1 messages (1 before).",
                    true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The failure texts keep their colours: one look at the first line of each layout.
TEST_F(Dialogue, FailureLinesKeepTheirColours) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    server.setReply("USER", Reply::line("-ERR who?"));
    console->keys("\r");
    viewMessages(marks);
    EXPECT_EQ(consoleScreen().at(1, 1).fg, 12); // "BAD" light red
    EXPECT_EQ(consoleScreen().at(5, 1).fg, 15); // "username." white
    EXPECT_EQ(consoleScreen().at(1, 3).fg, 7);
}

// The server's words on the failure screen: under ours, in the explanations' grey, as plain text (a bar
// is no colour code, control bytes show as '?', the password never), cut to one screen line.
struct WordsCase {
    const char* name;
    Operation op;
    std::string reply; // to USER
    std::string shown; // the line under ours
    friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
};

class ServerWords : public Dialogue, public ::testing::WithParamInterface<WordsCase> {};

TEST_P(ServerWords, StandUnderOursOnALineOfTheirOwn) {
    const WordsCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\nx\r\n"});
    server.setReply("USER", Reply::raw(c.reply + "\r\n"));
    useServer(server);
    keysFor(c.op, 1);
    run(c.op, server);
    EXPECT_FALSE(console->keysLeft());
    int row = 0;
    for (int r = 1; r <= 25 && row == 0; ++r) {
        if (rowText(r).starts_with("Server: ")) row = r;
    }
    ASSERT_NE(row, 0) << screenText();
    const std::string line = rowText(row);
    EXPECT_EQ(line.substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(line.find_last_not_of(' ') + 1, c.shown.size()); // nothing more, and no wrap onto the next row
    EXPECT_EQ(rowText(row + 1).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(consoleScreen().at(1, row).fg, 7);
    EXPECT_EQ(consoleScreen().at(9, row).fg, 7);
    // Ours stand above, as they always did.
    const std::string ours =
        c.op == Operation::deleteAll ? "ERROR!  Your username was entered wrong!" : "BAD username.";
    EXPECT_NE(screenText().find(ours), std::string::npos);
    EXPECT_LT(screenText().find(ours), screenText().find("Server: "));
}

const std::string plaintextRefusal =
    "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.";

INSTANTIATE_TEST_SUITE_P(
    Replies, ServerWords,
    ::testing::Values(
        WordsCase{"ViewCutToTheLine", Operation::view, plaintextRefusal, "Server: " + plaintextRefusal.substr(0, 71)},
        WordsCase{"DeferredShort", Operation::deferred, "-ERR no such user", "Server: -ERR no such user"},
        WordsCase{"DeleteAllCutToTheLine", Operation::deleteAll, plaintextRefusal,
                  "Server: " + plaintextRefusal.substr(0, 71)},
        WordsCase{"BarsAreNoColourCodes", Operation::view, "-ERR |12red |00 bars", "Server: -ERR |12red |00 bars"},
        WordsCase{"ControlBytesAsQuestionMarks", Operation::view,
                  std::string("-ERR a\x1b[2Jb\x07"
                              "c\0d",
                              15),
                  "Server: -ERR a?[2Jb?c?d"},
        WordsCase{"PasswordMasked", Operation::deleteAll, "-ERR secret is wrong", "Server: -ERR ******** is wrong"}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
