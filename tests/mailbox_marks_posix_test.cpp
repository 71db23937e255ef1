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
#include "mailbox/settings.h"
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
    useServer(server);
    console->keys("\r\rd\rd"); // marks messages 3 and 5

    viewMessages(marks);
    c.meanwhile(server);
    if (!c.reported.empty()) console->keys("\r");
    deleteMarkedMessages(marks);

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


// ---- Identity the server cannot fool: repeated ids, long ids, no ids and equal sizes ----

// Three messages of one size, told apart only by Message-ID, Date and From (and by their subjects, which
// the deletion never sees).
std::string equalSized(int k) {
    const char* subjects[] = {"one", "two", "six"};
    return "Message-ID: <" + std::to_string(k) + "@example.org>\r\nDate: Mon, " + std::to_string(k) +
           " Jan 2024 10:00:00 +0000\r\nFrom: sender" + std::to_string(k) + "@example.org\r\nSubject: " +
           subjects[k - 1] + "\r\n\r\nthe same body\r\n";
}

std::string subjectIn(const std::string& text) {
    const std::size_t at = text.find("Subject: ") + 9;
    return text.substr(at, text.find('\r', at) - at);
}

// A UIDL list giving message k the id ids[k - 1].
Reply uidl(const std::vector<std::string>& ids) {
    std::string bytes = "+OK\r\n";
    for (std::size_t i = 0; i < ids.size(); ++i) bytes += std::to_string(i + 1) + " " + ids[i] + "\r\n";
    return Reply::raw(bytes + ".\r\n");
}

struct IdentityCase {
    const char* name;
    std::vector<std::string> ids;                 // the UIDL list at the View; empty: UIDL refused
    const char* keys;                             // at the View's three message screens
    std::function<void(ScriptedPop3&)> meanwhile; // another client, between View and Quit
    Commands checks;                              // what the deferred deletion sends before its DELEs
    Commands deletes;
    std::vector<std::string> left;                // subjects the server keeps
    std::vector<std::string> reported;            // log entries of marks left alone
    friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
};

class Identity : public test::MailboxHarness, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identity, OnlyTheMessageShownIsDeleted) {
    const IdentityCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({equalSized(1), equalSized(2), equalSized(3)});
    server.setReply("UIDL", c.ids.empty() ? Reply::line("-ERR no UIDL here") : uidl(c.ids));
    useServer(server);
    console->keys(c.keys);

    viewMessages(marks);
    c.meanwhile(server);
    if (!c.reported.empty()) console->keys("\r");
    deleteMarkedMessages(marks);

    ASSERT_TRUE(server.waitForEnd(1, 3000));
    Commands checks, deletes;
    for (const std::string& command : server.commands(1)) {
        if (command.rfind("DELE", 0) == 0) deletes.push_back(command);
        else if (command.rfind("LIST", 0) == 0 || command.rfind("TOP", 0) == 0 || command == "UIDL")
            checks.push_back(command);
    }
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(deletes, c.deletes);
    EXPECT_EQ(server.commands(1).back(), "QUIT");
    std::vector<std::string> left;
    for (const std::string& text : server.messages()) left.push_back(subjectIn(text));
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(logMessages(), c.reported);
    for (std::size_t i = 0; i < c.reported.size(); ++i) {
        EXPECT_EQ(rowText(15 + static_cast<int>(i)).substr(9, c.reported[i].size() - 8), c.reported[i].substr(8));
    }
    EXPECT_FALSE(console->keysLeft());
}

const std::string id300a = std::string(299, 'a') + "1", id300b = std::string(299, 'a') + "2",
                  id300c = std::string(299, 'a') + "3";
const std::string id600a = std::string(599, 'b') + "1", id600b = std::string(599, 'b') + "2",
                  id600c = std::string(599, 'b') + "3";
const std::string shares1 = "ERROR!  Marked message 1 shares its id with another message: not deleted.";
const std::string shares2 = "ERROR!  Marked message 2 shares its id with another message: not deleted.";
const std::string changed2 = "ERROR!  Marked message 2 is gone or changed on the server: not deleted.";

INSTANTIATE_TEST_SUITE_P(
    Servers, Identity,
    ::testing::Values(
        // Ids X, X, Y: the id of 1 and 2 names neither, so neither is deleted, by id or by number.
        IdentityCase{"RepeatedIdMarkedSecond", {"X", "X", "Y"}, "\rd\r", [](ScriptedPop3&) {}, {"UIDL"}, {},
                     {"one", "two", "six"}, {shares2}},
        IdentityCase{"RepeatedIdBothMarked", {"X", "X", "Y"}, "dd\r", [](ScriptedPop3&) {}, {"UIDL"}, {},
                     {"one", "two", "six"}, {shares1, shares2}},
        IdentityCase{"RepeatedIdOtherOneMarked", {"X", "X", "Y"}, "\r\rd", [](ScriptedPop3&) {}, {"UIDL"},
                     {"DELE 3"}, {"one", "two"}, {}},
        // Unique at the View, given twice by Quit: the id names nothing any more.
        IdentityCase{"IdRepeatedSinceTheView", {"X", "Y", "Z"}, "\rd\r",
                     [](ScriptedPop3& s) { s.setReply("UIDL", uidl({"Y", "Y", "Z"})); }, {"UIDL"}, {},
                     {"one", "two", "six"}, {shares2}},
        // Ids of 300 bytes are ids: the shown message is found under its new number.
        IdentityCase{"LongIdsFollowTheMessage", {id300a, id300b, id300c}, "\rd\r",
                     [](ScriptedPop3& s) {
                         s.removeMessage(1);
                         s.setReply("UIDL", uidl({id300b, id300c}));
                     },
                     {"UIDL"}, {"DELE 1"}, {"six"}, {}},
        // Ids of 600 bytes name nothing: the header decides, and message 2 now is another one.
        IdentityCase{"OverlongIdsFallBackToTheHeader", {id600a, id600b, id600c}, "\rd\r",
                     [](ScriptedPop3& s) {
                         s.removeMessage(1);
                         s.setReply("UIDL", uidl({id600b, id600c}));
                     },
                     {"UIDL", "LIST 2", "TOP 2 0"}, {}, {"two", "six"}, {changed2}},
        IdentityCase{"OverlongIdsSameMessage", {id600a, id600b, id600c}, "\rd\r", [](ScriptedPop3&) {},
                     {"UIDL", "LIST 2", "TOP 2 0"}, {"DELE 2"}, {"one", "six"}, {}},
        // No UIDL, sizes all equal: a message deleted elsewhere puts another of that size under the
        // marked number; its Message-ID, Date and From give it away.
        IdentityCase{"NoUidlEqualSizesShifted", {}, "\rd\r", [](ScriptedPop3& s) { s.removeMessage(1); },
                     {"UIDL", "LIST 2", "TOP 2 0"}, {}, {"two", "six"}, {changed2}},
        IdentityCase{"NoUidlEqualSizesUnchanged", {}, "\rdd", [](ScriptedPop3&) {},
                     {"UIDL", "LIST 2", "TOP 2 0", "LIST 3", "TOP 3 0"}, {"DELE 2", "DELE 3"}, {"one"}, {}},
        // Only the Date tells the message now under 2 from the one shown there.
        IdentityCase{"NoUidlOnlyTheDateDiffers", {}, "\rd\r",
                     [](ScriptedPop3& s) {
                         std::string other = equalSized(2);
                         other.replace(other.find("Mon, 2"), 6, "Mon, 9");
                         s.setMessages({equalSized(1), other, equalSized(3)});
                     },
                     {"UIDL", "LIST 2", "TOP 2 0"}, {}, {"one", "two", "six"}, {changed2}}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

// Without UIDL the checks go out together when the server takes commands ahead of their replies.
TEST_F(Identity, HeaderChecksArePipelined) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({equalSized(1), equalSized(2), equalSized(3)});
    server.setReply("UIDL", Reply::line("-ERR no UIDL here"));
    server.offerPipelining();
    mailboxSettings().popsecurity = PopSecurity::automatic;
    useServer(server);
    console->keys("ddd");

    viewMessages(marks);
    deleteMarkedMessages(marks);

    ASSERT_TRUE(server.waitForEnd(1, 3000));
    const Commands sent = server.commands(1);
    const Commands checks(sent.begin() + 4, sent.begin() + 10);
    EXPECT_EQ(checks, (Commands{"LIST 1", "TOP 1 0", "LIST 2", "TOP 2 0", "LIST 3", "TOP 3 0"}));
    EXPECT_GE(server.commandsSentAhead(1), 5);
    EXPECT_TRUE(server.messages().empty());
}

} // namespace
} // namespace quillbox
