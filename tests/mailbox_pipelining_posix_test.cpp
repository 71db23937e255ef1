// Pipelining: with a server that lists PIPELINING the operations send their commands ahead of the
// replies, and for every fault they end as the one-at-a-time dialogue does: the same screen, log entry,
// wire end (QUIT or not), files and mailbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox/delete_all.h"
#include "mailbox/deletion.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
namespace fs = std::filesystem;

enum class Operation { view, deferred, deleteAll };

struct Outcome {
    std::string screen;
    std::vector<std::string> log;
    bool quitSent = false;
    std::size_t messagesLeft = 0;
    std::vector<std::string> files; // name and bytes of every capture and size file left
    bool operator==(const Outcome&) const = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
        *os << "quit " << o.quitSent << ", left " << o.messagesLeft << "\n";
        for (const std::string& entry : o.log) *os << "log: " << entry << "\n";
        for (const std::string& file : o.files)
            *os << "file: " << file.substr(0, file.find(':')) << " " << file.size() << "\n";
        *os << o.screen;
    }
};

struct FaultCase {
    const char* name;
    Operation op;
    std::function<void(ScriptedPop3&)> script;
    int enters; // Enter keys the operation asks for
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class Pipelining : public test::MailboxHarness, public ::testing::WithParamInterface<FaultCase> {
protected:
    Outcome runOnce(bool offer, int& ahead) {
        for (const auto& entry : fs::directory_iterator(workDir())) fs::remove_all(entry.path());
        fs::remove(listPath());
        waitForLogEntries(2000);
        fs::remove(logPath());
        clearScreen();

        const FaultCase& c = GetParam();
        // Both runs on one address, so the screens can be compared cell for cell.
        ScriptedPop3 server(host_);
        EXPECT_TRUE(server.listening());
        host_ = server.host();
        std::vector<std::string> texts;
        for (int n = 1; n <= 5; ++n) {
            texts.push_back("Subject: number " + std::to_string(n) + "\r\n\r\n" +
                            std::string(static_cast<std::size_t>(n) * 40, 'x') + "\r\n");
        }
        server.setMessages(texts);
        server.offerPipelining(offer);
        c.script(server);
        useServer(server);
        mailboxSettings().popsecurity = PopSecurity::automatic;
        mailboxSettings().timeout = 1;
        if (c.op == Operation::deleteAll) console->idle().keys("\r"); // once the question is shown
        console->keys(std::string(static_cast<std::size_t>(c.enters), '\r'));

        switch (c.op) {
        case Operation::view: {
            std::int32_t count = 0;
            fetchMessageCopies(marks, count);
            break;
        }
        case Operation::deferred:
            viewAndMark(server, {1, 2, 4, 5});
            deleteMarkedMessages(marks);
            break;
        case Operation::deleteAll:
            deleteAllMessages();
            break;
        }
        EXPECT_FALSE(console->keysLeft());
        EXPECT_TRUE(server.waitForEnd(0, 5000)) << "the link was left open";

        Outcome outcome;
        for (int row = 1; row <= 25; ++row) outcome.screen += rowText(row) + "\n";
        outcome.log = logMessages();
        std::vector<std::string> sent = server.commands(0);
        outcome.quitSent = !sent.empty() && sent.back() == "QUIT";
        outcome.messagesLeft = server.messages().size();
        for (const auto& entry : fs::directory_iterator(workDir())) {
            outcome.files.push_back(entry.path().filename().string() + ":" + fileBytes(entry.path()));
        }
        std::sort(outcome.files.begin(), outcome.files.end());
        ahead = server.commandsSentAhead(0);
        return outcome;
    }
    std::string host_;
};

TEST_P(Pipelining, EndsAsTheOneAtATimeDialogueDoes) {
    int aheadPlain = -1, aheadPipelined = -1;
    const Outcome oneAtATime = runOnce(false, aheadPlain);
    const Outcome pipelined = runOnce(true, aheadPipelined);
    EXPECT_EQ(pipelined, oneAtATime);
    EXPECT_EQ(aheadPlain, 0);       // without PIPELINING nothing goes out before its turn
    EXPECT_GT(aheadPipelined, 0);   // with it, commands went out ahead of replies
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Pipelining,
    ::testing::Values(
        FaultCase{"ViewAllGoesWell", Operation::view, [](ScriptedPop3&) {}, 0},
        FaultCase{"ViewTopRefusedAtThree", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("TOP", Reply::line("-ERR gone"), 3); }, 1},
        FaultCase{"ViewListRefusedAtThree", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("LIST", Reply::line("-ERR what"), 3); }, 0},
        FaultCase{"ViewClosedInTopThree", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("TOP", Reply::raw("+OK\r\nSubject: half").thenClose(), 3); }, 1},
        FaultCase{"ViewSilentAtTopThree", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("TOP", Reply::silent(), 3); }, 1},
        FaultCase{"ViewRepliesSplitAnywhere", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("TOP", Reply::raw("+OK\r\nSubject: slow\r\n\r\nb\r\n.\r\n").trickled(2), 2); }, 0},
        FaultCase{"ViewUserRefused", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("USER", Reply::line("-ERR who?")); }, 1},
        FaultCase{"ViewPassRefused", Operation::view,
                  [](ScriptedPop3& s) { s.setReply("PASS", Reply::line("-ERR no")); }, 1},
        FaultCase{"DeferredAllGoWell", Operation::deferred, [](ScriptedPop3&) {}, 0},
        FaultCase{"DeferredDeleRefusedAtFour", Operation::deferred,
                  [](ScriptedPop3& s) { s.setReply("DELE", Reply::line("-ERR no"), 4); }, 1},
        FaultCase{"DeferredClosedAtTwo", Operation::deferred,
                  [](ScriptedPop3& s) { s.setReply("DELE", Reply::raw("").thenClose(), 2); }, 1},
        FaultCase{"DeleteAllGoesWell", Operation::deleteAll, [](ScriptedPop3&) {}, 1},
        FaultCase{"DeleteAllRefusedAtFour", Operation::deleteAll,
                  [](ScriptedPop3& s) { s.setReply("DELE", Reply::line("-ERR locked"), 4); }, 1},
        FaultCase{"DeleteAllQuitRefused", Operation::deleteAll,
                  [](ScriptedPop3& s) { s.setReply("QUIT", Reply::line("-ERR stay")); }, 1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Courier hands the login to another process, which loses whatever came with PASS: with PIPELINING
// listed the login still sends nothing behind PASS before its reply, so View and Delete all work.
class CourierLogin : public test::MailboxHarness, public ::testing::WithParamInterface<Operation> {};

TEST_P(CourierLogin, NothingGoesOutBehindPassBeforeItsReply) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nbody\r\n"});
    server.offerPipelining();
    server.dropAfterPass();
    useServer(server);
    mailboxSettings().popsecurity = PopSecurity::automatic;
    mailboxSettings().timeout = 3;
    std::int32_t count = 0;
    if (GetParam() == Operation::view) {
        EXPECT_TRUE(fetchMessageCopies(marks, count));
        EXPECT_EQ(count, 2);
        EXPECT_TRUE(fs::exists(workDir() / "2.tmp"));
        EXPECT_EQ(server.messages().size(), 2u);
    } else {
        console->idle().keys("\r\r"); // Yes once the question is shown, then the Enter prompt
        deleteAllMessages();
        EXPECT_TRUE(server.messages().empty());
    }
    EXPECT_FALSE(console->keysLeft());
    ASSERT_TRUE(server.waitForEnd(0, 5000));
    const std::vector<std::string> sent = server.commands(0);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1], "USER joe");
    EXPECT_EQ(sent[2], "PASS secret");
    EXPECT_EQ(sent[3], "STAT");
    EXPECT_EQ(sent.back(), "QUIT");
    EXPECT_GT(server.commandsSentAhead(0), 0); // USER and PASS still went out together
    for (const std::string& entry : logMessages()) EXPECT_EQ(entry.find("ERROR"), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Operations, CourierLogin, ::testing::Values(Operation::view, Operation::deleteAll),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param == Operation::view ? "View" : "DeleteAll");
                         });

} // namespace
} // namespace quillbox
