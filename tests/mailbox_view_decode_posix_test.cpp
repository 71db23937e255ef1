// The message screen of a View shows MIME mail decoded, while the capture file keeps the server's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

class ViewDecoded : public test::MailboxHarness {};

TEST_F(ViewDecoded, ScreenShowsDecodedTextAndCaptureKeepsTheBytes) {
    test::ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    const std::string message =
        "From: =?UTF-8?B?SsO8cmdlbiBHcm/Dn21hbm4tU2NobWlkdGxlaW4gdm9uIE9iZXJoYXVzZW4=?= <jg@example.org>\r\n"
        "Subject: =?ISO-8859-1?Q?Voil=E0?=\r\n =?ISO-8859-1?Q?_le_r=E9sum=E9?=\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "=2Eone=1B[2J\r\n.two\r\n--b--\r\n";
    server.setMessages({message});
    std::int32_t count = 0;
    ASSERT_TRUE(fetchMessageCopies(marks, count));
    const std::string stored = fileBytes("1.tmp");
    console->keys("\r");
    viewMessages(marks);

    const Screen& screen = consoleScreen();
    EXPECT_EQ(screen.rowText(6, 30, 69), "J\x81rgen Gro\xE1mann-Schmidt <jg@example.org>");
    EXPECT_EQ(screen.rowText(7, 30, 48), "Voil\x85 le r\x82sum\x82    ");
    EXPECT_EQ(screen.rowText(16, 5, 15), ".one?[2J   ");
    EXPECT_EQ(screen.rowText(17, 5, 10), ".two  ");
    EXPECT_EQ(screen.rowText(18, 5, 10), "      ");
    // The capture as the fetch stored it: the server's lines, dots doubled, the closing ".".
    EXPECT_EQ(stored, message.substr(0, message.find("=2Eone")) + "=2Eone=1B[2J\r\n..two\r\n--b--\r\n.\r\n");
}

// TOP n 7 that stops before the text (a long preamble, a part of its own first) is asked again with more
// lines, within a bound; a message whose text it reaches is fetched with TOP n 7 alone, as before.
TEST_F(ViewDecoded, TextBeyondSevenLinesIsFetchedWithMoreLines) {
    test::ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    std::string late = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\nSubject: late\r\n\r\n";
    for (int k = 1; k <= 12; ++k) late += "This is a MIME preamble line " + std::to_string(k) + ".\r\n";
    late += "--b\r\nContent-Type: text/plain\r\n\r\nThe real text\r\nsecond line\r\n--b--\r\n";
    server.setMessages({"Subject: plain\r\n\r\nShort and plain\r\n", late});
    std::int32_t count = 0;
    ASSERT_TRUE(fetchMessageCopies(marks, count));
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    const std::vector<std::string> sent = server.commands(0);
    std::vector<std::string> tops;
    for (const std::string& command : sent) {
        if (command.rfind("TOP ", 0) == 0) tops.push_back(command);
    }
    ASSERT_EQ(tops.size(), 3u) << ::testing::PrintToString(sent);
    EXPECT_EQ(tops[0], "TOP 1 7");
    EXPECT_EQ(tops[1], "TOP 2 7");
    EXPECT_EQ(tops[2], "TOP 2 28"); // four times as many while the text is not reached
    EXPECT_NE(fileBytes("2.tmp").find("The real text\r\n"), std::string::npos);
    console->keys("\r\r");
    viewMessages(marks);
    EXPECT_EQ(consoleScreen().rowText(16, 5, 17), "The real text");
    EXPECT_EQ(consoleScreen().rowText(17, 5, 15), "second line");
}

// A multipart whose boundary never comes is asked for more lines while the message may go on; once the
// whole message is in the reply, its body shows as it stands instead of a blank screen.
TEST_F(ViewDecoded, BoundaryThatNeverComesShowsTheBodyAsItStands) {
    test::ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    std::string broken = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=never\r\nSubject: broken\r\n\r\n";
    broken += "Hi there,\r\n\r\nThis is the dingus fish.\r\n";
    for (int k = 1; k <= 8; ++k) broken += "more of the fish " + std::to_string(k) + "\r\n";
    server.setMessages({broken});
    std::int32_t count = 0;
    ASSERT_TRUE(fetchMessageCopies(marks, count));
    ASSERT_TRUE(server.waitForEnd(0, 3000));
    std::vector<std::string> tops;
    for (const std::string& command : server.commands(0)) {
        if (command.rfind("TOP ", 0) == 0) tops.push_back(command);
    }
    // Seven lines could not tell whether a boundary comes later; the longer reply ends with the message.
    ASSERT_EQ(tops.size(), 2u) << ::testing::PrintToString(tops);
    EXPECT_EQ(tops[0], "TOP 1 7");
    EXPECT_EQ(tops[1], "TOP 1 28");
    console->keys("\r");
    viewMessages(marks);
    EXPECT_EQ(consoleScreen().rowText(16, 5, 13), "Hi there,");
    EXPECT_EQ(consoleScreen().rowText(18, 5, 28), "This is the dingus fish.");
}

} // namespace
} // namespace quillbox
