// The View waits only where it must: UIDL goes out with the first LIST/TOP, the first message screen is up
// before QUIT's reply, and the capture files are written beside the fetch - with every failure still told
// and the files finished before anything removes or needs them.
#include <gtest/gtest.h>

#include <filesystem>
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
using Commands = std::vector<std::string>;
namespace fs = std::filesystem;

class ViewWaitsLess : public test::ScriptedMailboxHarness {
protected:
    // Views the messages with Enter as the answer to every wait for a key; gives how many waits there were.
    int viewAnsweringEnter() {
        console->onExhausted = [this] {
            ++keyWaits_;
            console->keys("\r");
        };
        viewMessages(marks);
        return keyWaits_;
    }

private:
    int keyWaits_ = 0;
};

std::vector<std::string> numbered(int count) {
    std::vector<std::string> texts;
    for (int n = 1; n <= count; ++n) {
        texts.push_back("Subject: number " + std::to_string(n) + "\r\n\r\n" +
                        std::string(static_cast<std::size_t>(n) * 10, 'x') + "\r\n");
    }
    return texts;
}

// Pipelined, UIDL travels with LIST 1 and TOP 1 (each found waiting behind the reply before it), and the
// ids it brought still name the marked message: after another client deleted message 1, the message
// marked as 2 is deleted under its number of now.
TEST_F(ViewWaitsLess, UidlGoesWithTheFirstWindowAndItsIdsStillCount) {
    server.setMessages(numbered(2));
    server.offerPipelining();
    mailboxSettings().popsecurity = PopSecurity::automatic;
    console->keys("\rd");

    viewMessages(marks);

    ASSERT_TRUE(server.waitForEnd(0, 3000));
    EXPECT_EQ(server.commands(0), (Commands{"CAPA", "USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7",
                                            "LIST 2", "TOP 2 7", "QUIT"}));
    // PASS behind USER; then LIST 1 behind UIDL, and every later LIST and TOP behind the one before.
    EXPECT_EQ(server.commandsSentAhead(0), 5);

    server.removeMessage(1);
    deleteMarkedMessages(marks);
    ASSERT_TRUE(server.waitForEnd(1, 3000));
    Commands deletes;
    for (const std::string& command : server.commands(1)) {
        if (command.rfind("DELE", 0) == 0) deletes.push_back(command);
    }
    EXPECT_EQ(deletes, Commands{"DELE 1"});
    EXPECT_TRUE(server.messages().empty());
}

// The first message screen, prompt and all, is on the screen while QUIT's reply is still coming (one
// byte every 40 ms); the key is taken once the reply is in.
TEST_F(ViewWaitsLess, FirstScreenIsUpBeforeQuitsReply) {
    server.setMessages(numbered(2));
    server.setReply("QUIT", Reply::line("+OK bye").trickled(40).carriedOutAnyway());
    bool quitAnsweredWhenShown = true;
    MemoryConsole& shown = *console;
    console->keysWhen(
        [&] {
            if (shown.shown.rowText(22).find("Next Message:") == std::string::npos) return false;
            quitAnsweredWhenShown = server.waitForEnd(0, 0);
            return true;
        },
        "\r\r");

    viewMessages(marks);

    EXPECT_FALSE(quitAnsweredWhenShown) << "the first screen waited for QUIT's reply";
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
    EXPECT_EQ(server.commands(0).back(), "QUIT");
}

// A logoff that is refused, reset or never answered is still told - on the first message screen, before
// any other - and ends the View there; the files of the fetch are whole on the disk by then.
struct LogoffCase {
    const char* name;
    Reply reply;
    std::string shown;  // a line of the failure's texts
    std::string logged; // the one log entry; "" for none
    friend void PrintTo(const LogoffCase& c, std::ostream* os) { *os << c.name; }
};

class ViewLogoffFails : public ViewWaitsLess, public ::testing::WithParamInterface<LogoffCase> {};

TEST_P(ViewLogoffFails, IsToldAtTheFirstScreenAndEndsTheView) {
    const LogoffCase& c = GetParam();
    server.setMessages(numbered(3));
    server.setReply("QUIT", c.reply);
    mailboxSettings().timeout = 1;

    EXPECT_EQ(viewAnsweringEnter(), 1) << "only the failure's Enter prompt asks for a key";
    EXPECT_TRUE(screenHolds(c.shown)) << c.shown;
    EXPECT_FALSE(screenHolds("Next Message")) << "no message screen is left standing";
    EXPECT_EQ(logMessages(), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    const std::vector<std::string> texts = server.messages();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string& text = texts[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(fileBytes(std::to_string(n) + ".tmp"), text + ".\r\n");
        EXPECT_EQ(fileBytes(std::to_string(n) + ".siz"), std::to_string(n) + " " + std::to_string(text.size()) + "\r\n");
    }
}

const std::string connectDown = "ERROR!  Your internet connection appears to be down!";

INSTANTIATE_TEST_SUITE_P(
    Replies, ViewLogoffFails,
    ::testing::Values(LogoffCase{"Refused", Reply::line("-ERR not now"), "Unable to logoff server.", ""},
                      LogoffCase{"Reset", Reply::raw("").thenReset(), "Can NOT connect.", connectDown},
                      LogoffCase{"Silent", Reply::silent(), "Can NOT connect.", connectDown}),
    [](const ::testing::TestParamInfo<LogoffCase>& info) { return std::string(info.param.name); });

// A size file of a later message that cannot be written ends the View at the first message screen with
// its texts; no second screen comes, and the capture files before it are whole.
TEST_F(ViewWaitsLess, WriteFailureOfALaterMessageEndsTheViewAtTheFirstScreen) {
    server.setMessages(numbered(3));
    fs::create_directory("2.siz"); // a directory in the file's place cannot be written

    EXPECT_EQ(viewAnsweringEnter(), 1) << "only the failure's Enter prompt asks for a key";
    const std::string words = "ERROR!  Unable to write the size file 2.siz.";
    EXPECT_EQ(at(10, 15, words), words);
    EXPECT_EQ(logMessages(), std::vector<std::string>{words});
    EXPECT_EQ(fileBytes("2.tmp"), server.messages()[1] + ".\r\n");
    EXPECT_FALSE(fs::exists("3.tmp")) << "nothing is written after the failure";
}

} // namespace
} // namespace quillbox
