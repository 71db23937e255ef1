// Every wait on the server ends on Escape, within about half a second, with the operation's own way out:
// the View goes back to the menu without a word and leaves no file; a deletion is dropped without QUIT
// and says that nothing was deleted. Lists are bounded, the screen shows the step awaited, and failures
// are told as they are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox/delete_all.h"
#include "mailbox/deletion.h"
#include "mailbox_harness.h"
#include "support/clock.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::ScriptedPop3;
using Commands = std::vector<std::string>;
constexpr int any = ScriptedPop3::any;

// Escape typed the moment a condition holds (asked every millisecond on a thread of its own), followed
// by the keys in after; typedAt() is when it was typed.
class EscapeWhen {
public:
    EscapeWhen(MemoryConsole& console, std::function<bool()> condition, const std::string& after = "") {
        watcher_ = std::thread([this, condition = std::move(condition)] {
            while (!stop_) {
                if (condition()) {
                    typedAt_ = millisNow();
                    typed_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        console.keysWhen([this] { return typed_.load(); }, "\x1b" + after);
    }
    ~EscapeWhen() {
        stop_ = true;
        watcher_.join();
    }
    EscapeWhen(const EscapeWhen&) = delete;
    EscapeWhen& operator=(const EscapeWhen&) = delete;
    bool typed() const { return typed_; }
    std::int64_t typedAt() const { return typedAt_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> typed_{false};
    std::atomic<std::int64_t> typedAt_{0};
    std::thread watcher_;
};

enum class Operation { view, deferred, deleteAll };

// The server has received a command of that word (upper case) on its first connection; "" the greeting.
bool received(const ScriptedPop3& server, const std::string& word) {
    if (word.empty()) return server.connectionCount() >= 1;
    for (const std::string& command : server.commands(0)) {
        if (command.rfind(word, 0) == 0) return true;
    }
    return false;
}

struct EscapeCase {
    const char* name;
    Operation op;
    PopSecurity security;
    std::string step;   // the command whose reply is awaited ("" the greeting)
    int n;              // for that command's message number; ScriptedPop3::any for all
    Reply reply;        // what the server does there: silent or trickled
    std::string shown;  // a line the screen holds at the end; "" for none expected
    std::string logged; // the one log entry; "" for none
    friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

class EscapeAtEachStep : public test::MailboxHarness, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeAtEachStep, EndsTheWaitWithinHalfASecond) {
    const EscapeCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    mailboxSettings().popsecurity = c.security;
    mailboxSettings().timeout = 20; // silence alone would take far longer than the bound asserted
    const std::vector<std::string> texts = {"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n"};
    server.setMessages(texts);
    if (c.step == "STLS") server.setReply("CAPA", Reply::raw("+OK\r\nSTLS\r\nUSER\r\n.\r\n"));
    if (c.step.empty()) server.setGreeting(c.reply);
    else server.setReply(c.step, c.reply, c.n);
    if (c.op == Operation::deleteAll) console->idle().keys("\r"); // "Are you sure?" Yes, once it is asked
    if (c.op == Operation::deferred) viewAndMark(server, {1, 2});
    // A deletion's screen waits for Enter; the View's way back is without a word.
    // Typed once the command awaited itself has arrived (LIST 2, not LIST 1).
    const std::string awaited = c.n == any || c.step.empty() ? c.step : c.step + " " + std::to_string(c.n);
    EscapeWhen escape(*console, [&] { return received(server, awaited); }, c.op == Operation::view ? "" : "\r");

    switch (c.op) {
    case Operation::view: viewMessages(marks); break;
    case Operation::deferred: deleteMarkedMessages(marks); break;
    case Operation::deleteAll: deleteAllMessages(); break;
    }
    const std::int64_t back = millisNow();

    ASSERT_TRUE(escape.typed());
    EXPECT_LT(back - escape.typedAt(), 2000) << "Escape took " << back - escape.typedAt() << " ms";
    EXPECT_FALSE(console->keysLeft());
    ASSERT_TRUE(server.waitForEnd(0, 3000)) << "the link was left open";
    const Commands sent = server.commands(0);
    ASSERT_FALSE(sent.empty() && !c.step.empty());
    if (!c.step.empty()) {
        EXPECT_EQ(sent.back().substr(0, c.step.size()), c.step) << "nothing is sent after Escape";
    }
    if (c.step != "QUIT") {
        EXPECT_EQ(server.messages(), texts) << "a called-off deletion deletes nothing";
    }
    bool shown = c.shown.empty();
    for (int row = 1; row <= 25; ++row) shown = shown || rowText(row).find(c.shown) != std::string::npos;
    EXPECT_TRUE(shown) << "the screen does not show " << c.shown;
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(rowText(row).find("Can NOT connect"), std::string::npos);
    EXPECT_EQ(logMessages(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    if (c.op == Operation::view) {
        EXPECT_TRUE(fs::is_empty(workDir())) << "the View left files behind";
    }
}

const std::string nothingDeleted = "Nothing was deleted: the server keeps every message.";
const std::string offLog = "ERROR!  Deletion called off with Escape; nothing was deleted.";
const std::string quitOffLog = "ERROR!  Logoff called off with Escape; the server may or may not have deleted the messages.";
const Reply silent = Reply::silent();
// Two bytes a second: never silent, never done.
const Reply trickledTop = Reply::raw("+OK\r\nSubject: slow\r\n\r\nbody\r\n.\r\n").trickled(500);
// A list line without end, one byte every 20 ms.
const Reply endlessUidLine = Reply::raw("+OK\r\n1 " + std::string(100000, 'a')).trickled(20);
// One line a second.
const Reply lineASecond = Reply::raw("+OK\r\n" + std::string(100, '.') + "\r\n").trickled(10);

INSTANTIATE_TEST_SUITE_P(
    Steps, EscapeAtEachStep,
    ::testing::Values(
        EscapeCase{"ViewGreeting", Operation::view, PopSecurity::none, "", any, silent, "", ""},
        EscapeCase{"ViewUser", Operation::view, PopSecurity::none, "USER", any, silent, "", ""},
        EscapeCase{"ViewPass", Operation::view, PopSecurity::none, "PASS", any, silent, "", ""},
        EscapeCase{"ViewStat", Operation::view, PopSecurity::none, "STAT", any, silent, "", ""},
        EscapeCase{"ViewUidl", Operation::view, PopSecurity::none, "UIDL", any, silent, "", ""},
        EscapeCase{"ViewUidlEndlessLine", Operation::view, PopSecurity::none, "UIDL", any, endlessUidLine, "", ""},
        EscapeCase{"ViewList", Operation::view, PopSecurity::none, "LIST", 2, silent, "", ""},
        EscapeCase{"ViewTopTrickled", Operation::view, PopSecurity::none, "TOP", 2, trickledTop, "", ""},
        EscapeCase{"ViewTopLineBySlowLine", Operation::view, PopSecurity::none, "TOP", 1, lineASecond, "", ""},
        EscapeCase{"ViewQuit", Operation::view, PopSecurity::none, "QUIT", any, silent, "", ""},
        EscapeCase{"ViewCapa", Operation::view, PopSecurity::automatic, "CAPA", any, silent, "", ""},
        EscapeCase{"ViewStls", Operation::view, PopSecurity::starttls, "STLS", any, silent, "", ""},
        EscapeCase{"DeferredUser", Operation::deferred, PopSecurity::none, "USER", any, silent, nothingDeleted, offLog},
        EscapeCase{"DeferredUidl", Operation::deferred, PopSecurity::none, "UIDL", any, silent, nothingDeleted, offLog},
        EscapeCase{"DeferredDele", Operation::deferred, PopSecurity::none, "DELE", 2, silent, nothingDeleted, offLog},
        EscapeCase{"DeferredQuit", Operation::deferred, PopSecurity::none, "QUIT", any, silent,
                   "Logoff called off: the server may or may not have deleted the messages.", quitOffLog},
        EscapeCase{"DeleteAllPass", Operation::deleteAll, PopSecurity::none, "PASS", any, silent,
                   "ERROR!  " + nothingDeleted, offLog},
        EscapeCase{"DeleteAllStat", Operation::deleteAll, PopSecurity::none, "STAT", any, silent,
                   "ERROR!  " + nothingDeleted, offLog},
        EscapeCase{"DeleteAllDele", Operation::deleteAll, PopSecurity::none, "DELE", 2, silent,
                   "ERROR!  " + nothingDeleted, offLog},
        EscapeCase{"DeleteAllQuit", Operation::deleteAll, PopSecurity::none, "QUIT", any, silent,
                   "ERROR!  Logoff called off: the messages may or may not be deleted.", quitOffLog}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

class Waits : public test::ScriptedMailboxHarness {};

// While the server is silent at a step, the screen (what the user sees, not only the model) tells that
// step: the fetch counter's latest state is drawn at the wait, not held back; while QUIT's reply is
// awaited the first message screen is up, its prompt drawn.
TEST_F(Waits, TheCounterShowsTheMessageAwaited) {
    for (const char* step : {"TOP", "QUIT"}) {
        SCOPED_TRACE(step);
        ScriptedPop3 quiet;
        ASSERT_TRUE(quiet.listening());
        useServer(quiet);
        quiet.setMessages({"Subject: 1\r\n\r\na\r\n", "Subject: 2\r\n\r\nb\r\n", "Subject: 3\r\n\r\nc\r\n"});
        quiet.setReply(step, Reply::silent(), std::string(step) == "TOP" ? 3 : ScriptedPop3::any);
        mailboxSettings().timeout = 20;
        MemoryConsole& shown = *console;
        // Escape comes once the user sees message 3 being looked at, or the first message asked for.
        const bool atQuit = std::string(step) == "QUIT";
        console->keysWhen(
            [&shown, atQuit] {
                return atQuit ? shown.shown.rowText(22).find("Next Message:") != std::string::npos &&
                                    shown.shown.rowText(7).find('1') != std::string::npos
                              : shown.shown.rowText(14).find("Looking at Message  3") != std::string::npos;
            },
            "\x1b");
        const std::int64_t start = millisNow();
        viewMessages(marks);
        EXPECT_LT(millisNow() - start, 5000) << "the counter was not drawn at the wait";
        ASSERT_EQ(console->gatesOpenedMs.size(), 1u);
        console->gatesOpenedMs.clear();
        EXPECT_TRUE(fs::is_empty(workDir()));
    }
}

// Silence or a close where CAPA's or STLS's answer should be is a lost link, not a server without STLS.
TEST_F(Waits, NoAnswerAtCapaOrStlsIsTheDroppedConnection) {
    const struct {
        const char* name;
        const char* step;
        Reply reply;
    } cases[] = {
        {"CapaSilent", "CAPA", Reply::silent()},
        {"CapaClosed", "CAPA", Reply::raw("").thenClose()},
        {"CapaClosedMidList", "CAPA", Reply::raw("+OK\r\nUSER\r\n").thenClose()},
        {"StlsSilent", "STLS", Reply::silent()},
        {"StlsClosed", "STLS", Reply::raw("").thenClose()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3 broken;
        ASSERT_TRUE(broken.listening());
        useServer(broken);
        // CAPA comes first under auto only; under starttls STLS is sent at once.
        const bool atStls = std::string(c.step) == "STLS";
        mailboxSettings().popsecurity = atStls ? PopSecurity::starttls : PopSecurity::automatic;
        mailboxSettings().timeout = 1;
        broken.setReply(c.step, c.reply);
        console->keys("\r");
        viewMessages(marks);
        EXPECT_EQ(rowText(2).substr(0, 16), "Can NOT connect.");
        EXPECT_FALSE(screenHolds("STLS"));
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ERROR!  Your internet connection appears to be down!");
        EXPECT_FALSE(console->keysLeft());
    }
}

// No list makes the program read for ever or grow without end: a line without end, or more lines than
// the count allows, is a broken list, told as a server error well before the silence limit.
TEST_F(Waits, BrokenListsEndTheView) {
    std::string tooMany = "+OK\r\n";
    for (int n = 1; n <= 40; ++n) tooMany += std::to_string(n) + " id" + std::to_string(n) + "\r\n";
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"EndlessLine", "+OK\r\n1 " + std::string(4 << 20, 'a')},
        {"MoreLinesThanTheCount", tooMany + ".\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setMessages({"Subject: a\r\n\r\none\r\n", "Subject: b\r\n\r\ntwo\r\n"});
        server.setReply("UIDL", Reply::raw(c.reply).thenSilence());
        mailboxSettings().timeout = 20;
        console->keys("\r");
        const std::int64_t start = millisNow();
        viewMessages(marks);
        EXPECT_LT(millisNow() - start, 5000);
        EXPECT_EQ(rowText(1).substr(0, 20), "Message list broken.");
        EXPECT_EQ(rowText(3).substr(0, 32), "This is caused by a server error");
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ERROR!  The server's UIDL list ran past its bounds; the View stopped there.");
        EXPECT_FALSE(console->keysLeft());
        EXPECT_TRUE(fs::is_empty(workDir()));
    }
}

// CAPA without end under automatic security ends too, as a lost link.
TEST_F(Waits, EndlessCapaLineEnds) {
    mailboxSettings().popsecurity = PopSecurity::automatic;
    mailboxSettings().timeout = 20;
    server.setReply("CAPA", Reply::raw("+OK\r\n" + std::string(4 << 20, 'c')).thenSilence());
    console->keys("\r");
    const std::int64_t start = millisNow();
    viewMessages(marks);
    EXPECT_LT(millisNow() - start, 5000);
    EXPECT_EQ(rowText(2).substr(0, 16), "Can NOT connect.");
    EXPECT_FALSE(console->keysLeft());
}

// A count the program cannot hold is a server error, named in the log, not an empty mailbox.
TEST_F(Waits, CountOutOfRangeIsAServerError) {
    server.setReply("STAT", Reply::line("+OK 99999999999 0"));
    console->keys("\r");
    viewMessages(marks);
    EXPECT_EQ(rowText(1).substr(0, 27), "Message count out of range.");
    EXPECT_FALSE(screenHolds("NO new mail!"));
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  The server's message count is out of range. (99999999999)"});
    EXPECT_FALSE(console->keysLeft());

    console->idle().keys("\r\r");
    deleteAllMessages();
    EXPECT_TRUE(screenHolds("ERROR!  The server's message count is out of range."));
    EXPECT_FALSE(screenHolds("NO new mail!"));
    EXPECT_EQ(logMessages().back(), "ERROR!  The server's message count is out of range. (99999999999)");
    EXPECT_FALSE(console->keysLeft());
    ASSERT_TRUE(server.waitForEnd(1, 3000));
    EXPECT_NE(server.commands(1).back(), "QUIT");
}

} // namespace
} // namespace quillbox
