// Marks name messages, not numbers: a View that marks, another client that deletes or replaces messages
// before Quit, and the deferred deletion that deletes the marked message under its number of now, or
// nothing in its place.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox/deletion.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using Commands = std::vector<std::string>;

struct MarkCase {
    const char* name;
    bool uidl;                                     // the server answers UIDL
    std::function<void(ScriptedPop3&)> meanwhile;  // what another client does between View and Quit
    std::vector<std::string> deletes;              // the DELE commands of the deferred deletion
    std::vector<std::string> left;                 // subjects the server keeps
    std::vector<std::string> reported;             // log entries of marks left alone
    friend void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }
};

class Marks : public test::MailboxHarness, public ::testing::WithParamInterface<MarkCase> {};

std::string subjectOf(const std::string& text) { return text.substr(9, text.find('\r') - 9); }

TEST_P(Marks, DeleteTheMessageShownOrNothing) {
    const MarkCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    std::vector<std::string> texts;
    for (const char* subject : {"one", "two", "three", "four", "five"}) {
        texts.push_back(std::string("Subject: ") + subject + "\r\n\r\nbody of " + subject + "\r\n");
    }
    server.setMessages(texts);
    if (!c.uidl) server.setReply("UIDL", Reply::line("-ERR no UIDL here"));
    useServer(server.host());
    console->keys("\r\rd\rd"); // marks messages 3 and 5

    viewMessages();
    c.meanwhile(server);
    if (!c.reported.empty()) console->keys("\r");
    deleteMarkedMessages();

    ASSERT_TRUE(server.waitForEnd(1, 3000));
    Commands deletes;
    for (const std::string& command : server.commands(1)) {
        if (command.rfind("DELE", 0) == 0) deletes.push_back(command);
    }
    EXPECT_EQ(deletes, c.deletes);
    EXPECT_EQ(server.commands(1).back(), "QUIT");
    std::vector<std::string> left;
    for (const std::string& text : server.messages()) left.push_back(subjectOf(text));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(logMessages(), c.reported);
    EXPECT_FALSE(console->keysLeft());
    for (std::size_t i = 0; i < c.reported.size(); ++i) {
        EXPECT_EQ(rowText(15 + static_cast<int>(i)).substr(9, c.reported[i].size() - 8), c.reported[i].substr(8));
    }
}

const std::string gone5 = "ERROR!  Marked message 5 is gone or changed on the server: not deleted.";
const std::string gone3 = "ERROR!  Marked message 3 is gone or changed on the server: not deleted.";

INSTANTIATE_TEST_SUITE_P(
    Mailboxes, Marks,
    ::testing::Values(
        MarkCase{"NothingChanged", true, [](ScriptedPop3&) {}, {"DELE 3", "DELE 5"}, {"one", "two", "four"}, {}},
        MarkCase{"FirstDeletedElsewhere", true, [](ScriptedPop3& s) { s.removeMessage(1); }, {"DELE 2", "DELE 4"},
                 {"two", "four"}, {}},
        MarkCase{"MarkedOneDeletedElsewhere", true, [](ScriptedPop3& s) { s.removeMessage(5); }, {"DELE 3"},
                 {"one", "two", "four"}, {gone5}},
        MarkCase{"NoUidlSameSizes", false, [](ScriptedPop3&) {}, {"DELE 3", "DELE 5"}, {"one", "two", "four"}, {}},
        // Without UIDL a shift shows as another size under the marked number: nothing is deleted there.
        MarkCase{"NoUidlFirstDeletedElsewhere", false, [](ScriptedPop3& s) { s.removeMessage(1); }, {},
                 {"two", "three", "four", "five"}, {gone3, gone5}}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
