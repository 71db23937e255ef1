// The built program in a pseudo-terminal, driven as a user types, against a real Dovecot POP3 server (and
// the scripted server where a fault is needed): View with its message screens and marks, the deferred
// deletion at Quit, Delete all, and refused deletions that must leave the mailbox untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/dovecot_posix.h"
#include "fixtures/e2e_program_posix.h"
#include "fixtures/pty_session_posix.h"
#include "fixtures/scripted_pop3.h"

namespace fs = std::filesystem;
using namespace quillbox::test;

namespace {

struct TestMessage {
    std::string from, subject, date, received, returnPath, mailer, messageId;
    std::vector<std::string> body;

    std::string text() const {
        std::string t = "Return-Path: " + returnPath + "\nReceived: " + received + "\nFrom: " + from +
                        "\nTo: joe@example.net\nSubject: " + subject + "\nDate: " + date +
                        "\nMessage-ID: " + messageId + "\nX-Mailer: " + mailer + "\n\n";
        for (const auto& line : body) {
            t += line + "\n";
        }
        return t;
    }
    // Octets as a POP3 server counts them: every line end sent as CR LF.
    std::size_t octets() const {
        std::string t = text();
        return t.size() + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    }
};

const std::vector<TestMessage> threeMessages = {
    {"Ada Okafor <ada@example.com>", "Nodelist for zone 2", "Wed, 16 Oct 2024 08:55:05 +0200",
     "from relay.example.com by pop.example.net", "<ada@example.com>", "Claws Mail 4.1.1",
     "<one@example.com>",
     {"Line one of six", "Line two", "", "Line four", "Line five", "Line six is not shown"}},
    {"Tom Reyes <tom@example.org>", "An extremely long subject line that goes well past forty characters",
     "Thu, 17 Oct 2024 07:29:58 +0200", "from smtp.example.org by pop.example.net", "<tom@example.org>",
     "Mutt 2.2.9", "<two@example.org>",
     {"Hello,", ".signature starts with a dot", "Tom"}},
    {"Lena Vogt <lena@example.net>", "Short one", "Fri, 18 Oct 2024 19:40:18 +0200",
     "from mx.example.net by pop.example.net", "<lena@example.net>", "Evolution 3.46.4", "<three@example.net>",
     {"ok"}},
};

// The first five lines after the header as the browser shows them: as the message holds them (the POP3
// framing undone: dots single, no closing "."), a short body followed by nothing.
std::vector<std::string> shownBody(const TestMessage& m) {
    std::vector<std::string> lines;
    for (const auto& l : m.body) {
        lines.push_back(l);
    }
    lines.resize(5);
    for (auto& l : lines) {
        l = l.substr(0, 40);
    }
    return lines;
}

bool showsMessage(const VtermScreen& screen, const TestMessage& m) {
    return columns(screen, 7, 30, 40) == m.subject.substr(0, 40) && screen.findRow(browserPrompt) == 22;
}

// Every row of one message screen of the browser.
void expectMessageScreen(const VtermScreen& screen, int number, const TestMessage& m) {
    struct Row {
        int row;
        const char* label;
        std::string value;
    };
    const std::vector<Row> rows = {
        {5, "Message Number / Size:", std::to_string(number) + " " + std::to_string(m.octets())},
        {6, "From:", m.from},
        {7, "Subject:", m.subject},
        {8, "Date:", m.date},
        {9, "Received:", m.received},
        {10, "Return Path:", m.returnPath},
        {11, "X-Mailer:", m.mailer},
        {12, "Message Id:", m.messageId},
        {13, "Message Status:", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(columns(screen, r.row, 5, 25), r.label) << "row " << r.row << "\n" << screen.screenText();
        EXPECT_EQ(columns(screen, r.row, 30, 40), r.value.substr(0, 40)) << "row " << r.row;
        EXPECT_EQ(columns(screen, r.row, 70, 9), "") << "row " << r.row;
        // The label's capital in light red, the value in white.
        EXPECT_EQ(screen.cell(5, r.row).fg, 12) << "row " << r.row;
        if (!r.value.empty()) {
            EXPECT_EQ(screen.cell(30, r.row).fg, 15) << "row " << r.row;
        }
    }
    EXPECT_EQ(screen.cell(6, 5).fg, 4); // the rest of a word in red
    EXPECT_EQ(columns(screen, 14, 1, 80), std::string(28, ' ') + "First 5 lines of message follow.");
    EXPECT_EQ(screen.cell(29, 14).fg, 9);
    std::vector<std::string> body = shownBody(m);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(columns(screen, 15 + k, 5, 74), body[static_cast<std::size_t>(k - 1)]) << "body line " << k;
    }
    EXPECT_EQ(columns(screen, 22, 21, 41), std::string(browserPrompt).substr(0, 40));
}

// A Dovecot holding the three messages, and the program at its main menu, logged in to it.
struct AtMenuWithThreeMessages {
    DovecotServer server;
    std::unique_ptr<ProgramFolder> folder; // made once the server has its address
    PtySession session;

    void start() {
        for (const auto& m : threeMessages) {
            ASSERT_TRUE(server.addMessage(m.text()));
        }
        ASSERT_TRUE(server.start()) << server.error();
        folder = std::make_unique<ProgramFolder>(server.host(), server.user(), server.password());
        startToMenu(session, *folder);
    }
};

// Waits for each of the three message screens of View in turn and types its answer; with checkScreens,
// every row of each screen is checked before the answer.
void answerEachMessage(PtySession& session, const std::vector<std::string>& answers, bool checkScreens) {
    for (std::size_t i = 0; i < threeMessages.size(); ++i) {
        const TestMessage& m = threeMessages[i];
        ASSERT_TRUE(session.waitUntil([&] { return showsMessage(session.screen(), m); }, 5000))
            << "message " << i + 1 << "\n" << session.screen().screenText();
        if (checkScreens) {
            expectMessageScreen(session.screen(), static_cast<int>(i) + 1, m);
        }
        session.send(answers[i]);
    }
}

TEST(MailboxEndToEnd, ViewShowsEachMessageAndQuitDeletesOnlyTheMarkedOne) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    AtMenuWithThreeMessages run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    run.session.send("v");
    // Mark the second message only.
    ASSERT_NO_FATAL_FAILURE(answerEachMessage(run.session, {"\r", "d", "\r"}, true));
    ASSERT_TRUE(run.session.waitForText(menuText, 5000)) << run.session.screen().screenText();
    // Nothing is deleted before Quit.
    EXPECT_EQ(run.server.messageCount(), 3);

    quitFromMenu(run.session);
    EXPECT_EQ(run.server.subjects(), (std::vector<std::string>{threeMessages[0].subject, threeMessages[2].subject}))
        << run.server.logText();
    // Capture files and the deletion list are gone after Quit.
    EXPECT_EQ(run.folder->leftovers(), std::vector<std::string>{});
}

TEST(MailboxEndToEnd, DeleteAllAnsweredWithEnterEmptiesTheMailbox) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    AtMenuWithThreeMessages run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    run.session.send("d");
    ASSERT_TRUE(run.session.waitForText("Are you sure?   Yes  No", 5000)) << run.session.screen().screenText();
    const VtermScreen& screen = run.session.screen();
    EXPECT_EQ(screen.rowText(1), "This feature will DELETE all your email without asking you");
    EXPECT_EQ(screen.rowText(2), "to confirm each message.");
    EXPECT_EQ(screen.rowText(3), "Are you sure?   Yes  No");
    EXPECT_EQ(screen.cell(17, 3).bg, 2); // "Yes" chosen: on green

    ASSERT_NO_FATAL_FAILURE(answerAreYouSure(run.session, "\r"));
    ASSERT_TRUE(run.session.waitForText(enterPrompt, 5000)) << run.session.screen().screenText();
    EXPECT_EQ(screen.rowText(1), "Deleted 3 messages from server.");
    EXPECT_EQ(run.server.messageCount(), 0) << run.server.logText();
    std::string log = run.folder->logWith("Deleted a total of 3 messages.");
    EXPECT_NE(log.find("Deleted ALL mail from server.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted a total of 3 messages.\r\n"), std::string::npos) << log;
    run.session.send("\r");
    ASSERT_TRUE(run.session.waitForText(menuText, 5000)) << run.session.screen().screenText();

    quitFromMenu(run.session);
    EXPECT_EQ(run.server.messageCount(), 0);
}

// "d", "d", Enter typed quickly at the last message screen: the first "d" marks, the menu takes the second
// as Delete all, and the Enter typed ahead must not answer its "Are you sure?" (which starts on Yes).
TEST(MailboxEndToEnd, KeysTypedAheadDoNotAnswerDeleteAll) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    AtMenuWithThreeMessages run;
    ASSERT_NO_FATAL_FAILURE(run.start());

    run.session.send("v");
    ASSERT_NO_FATAL_FAILURE(answerEachMessage(run.session, {"\r", "\r", "dd\r"}, false));
    ASSERT_TRUE(run.session.waitForText("Are you sure?   Yes  No", 5000)) << run.session.screen().screenText();
    run.session.pump(1000);
    // Still asking: no connection, nothing deleted.
    EXPECT_NE(run.session.screen().findRow("Are you sure?   Yes  No"), 0) << run.session.screen().screenText();
    EXPECT_EQ(run.session.screen().findRow("Connecting to"), 0) << run.session.screen().screenText();
    EXPECT_EQ(run.server.messageCount(), 3) << run.server.logText();

    run.session.send("n\r");
    ASSERT_TRUE(run.session.waitForText(menuText, 5000)) << run.session.screen().screenText();
    EXPECT_EQ(run.server.messageCount(), 3);
    // The mark of the first "d" still holds: Quit deletes the third message alone.
    quitFromMenu(run.session);
    EXPECT_EQ(run.server.subjects(), (std::vector<std::string>{threeMessages[0].subject, threeMessages[1].subject}))
        << run.server.logText();
}

std::vector<std::string> scriptedTexts() {
    std::vector<std::string> texts;
    for (const auto& m : threeMessages) {
        texts.push_back(m.text());
    }
    return texts;
}

TEST(MailboxEndToEnd, RefusedDeferredDeletionSendsNoQuitAndKeepsEveryMessage) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages(scriptedTexts());
    server.setReply("DELE", Reply::line("-ERR no such message"), 3);
    ProgramFolder folder(server.host(), "joe", "secret", {"popport        " + std::to_string(server.port())});
    PtySession session;
    startToMenu(session, folder);

    session.send("v");
    ASSERT_NO_FATAL_FAILURE(answerEachMessage(session, {"d", "\r", "d"}, false));
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    EXPECT_EQ(server.commands(0),
              (std::vector<std::string>{"CAPA", "USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "LIST 2", "TOP 2 7",
                                        "LIST 3", "TOP 3 7", "QUIT"}));

    session.send("q");
    ASSERT_TRUE(session.waitForText(enterPrompt, 5000)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(1), "Unable to Delete message.");
    session.send("\r");
    EXPECT_EQ(session.waitForExit(10000), 0) << session.screen().screenText();
    EXPECT_TRUE(terminalBackToNormal(session));

    EXPECT_EQ(server.commands(1), (std::vector<std::string>{"CAPA", "USER joe", "PASS secret", "UIDL", "DELE 1", "DELE 3"}));
    EXPECT_EQ(server.messages().size(), 3u);
    EXPECT_NE(folder.logWith("Message does not exist.").find("ERROR!  Message does not exist.  Server: -ERR no such message\r\n"),
              std::string::npos);
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
}

TEST(MailboxEndToEnd, RefusedDeleteAllSendsNoQuitAndKeepsEveryMessage) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages(scriptedTexts());
    server.setReply("DELE", Reply::line("-ERR no such message"), 2);
    ProgramFolder folder(server.host(), "joe", "secret", {"popport        " + std::to_string(server.port())});
    PtySession session;
    startToMenu(session, folder);

    session.send("d");
    ASSERT_NO_FATAL_FAILURE(answerAreYouSure(session, "\r"));
    ASSERT_TRUE(session.waitForText(enterPrompt, 5000)) << session.screen().screenText();
    EXPECT_NE(session.screen().findRow("ERROR!  Message doesn't exist."), 0) << session.screen().screenText();
    EXPECT_EQ(server.commands(0),
              (std::vector<std::string>{"CAPA", "USER joe", "PASS secret", "STAT", "DELE 1", "DELE 2"}));
    session.send("\r");
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    quitFromMenu(session);
    EXPECT_EQ(server.messages().size(), 3u);
    EXPECT_EQ(server.connectionCount(), 1); // nothing was marked, so Quit did not log in again
}

// Mail of today against Dovecot: encoded words, a Latin-1 quoted-printable body, a multipart message whose
// text is base64, an HTML-only message, a forward and ISO-2022-JP, each shown decoded in code page 437.
TEST(MailboxEndToEnd, ViewShowsDecodedHeadersAndBodies) {
    struct Decoded {
        std::string text;    // the message as delivered (LF line ends)
        std::string from;    // row 6, columns 30-69, as code page 437
        std::string subject; // row 7
        std::vector<std::string> body; // rows 16 to 20
    };
    const std::vector<Decoded> messages = {
        {"From: =?UTF-8?B?SsO8cmdlbiBHcm/Dn21hbm4tU2NobWlkdGxlaW4gdm9uIE9iZXJoYXVzZW4=?= <jg@example.org>\n"
         "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\n"
         "  =?UTF-8?Q?_=E2=80=93_Teil_2?=\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
         "Hallo J\xC3\xB6rg,\n\xE2\x80\x9E" "Anf\xC3\xBChrung\xE2\x80\x9C und \xE2\x82\xAC 5\n",
         "J\x81rgen Gro\xE1mann-Schmidt <jg@example.org>", "Gr\x81\xE1" "e aus K\x94ln - Teil 2",
         {"Hallo J\x94rg,", "\"Anf\x81hrung\" und EUR 5", "", "", ""}},
        {"From: =?iso-8859-1?q?Ren=E9e_Dupr=E9?= <renee@example.fr>\nSubject: =?ISO-8859-1?Q?Voil=E0?=\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=\"ISO-8859-1\"\n"
         "Content-Transfer-Encoding: quoted-printable\n\n"
         "Voil=E0 le r=E9sum=E9 d'une tr=\n=E8s longue ligne, qui continue\n=3D fin\n",
         "Ren\x82" "e Dupr\x82 <renee@example.fr>", "Voil\x85",
         {"Voil\x85 le r\x82sum\x82 d'une tr\x8As longue ligne,", "= fin", "", "", ""}},
        {"From: Bob <bob@example.org>\nSubject: Multipart\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"==outer\"\n\n"
         "This is a multi-part message in MIME format.\n--==outer\n"
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n"
         "R3LDvMOfZSBhdXMgS8O2bG4sDQp3aXIgc2VoZW4gd\nW5zIGFtIEZyZWl0YWcuDQoNCuKAkyBCasO2cm4NCg==\n"
         "--==outer\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\nAAEC\n"
         "--==outer--\n",
         "Bob <bob@example.org>", "Multipart",
         {"Gr\x81\xE1" "e aus K\x94ln,", "wir sehen uns am Freitag.", "", "- Bj\x94rn", ""}},
        {"From: News <news@example.com>\nSubject: HTML only\nMIME-Version: 1.0\n"
         "Content-Type: text/html; charset=windows-1252\n\n"
         "<html><head><title>News</title><style>p {color: red}</style></head>\n"
         "<body><p>Caf\xE9 &amp; Cr\xE8me&nbsp;&#8211; <b>new</b></p>\n<div>Line two<br>Line three</div></body></html>\n",
         "News <news@example.com>", "HTML only", {"Caf\x82 & Cr\x8Ame - new", "Line two", "Line three", "", ""}},
        // A forward: the text of the message inside, not its header (fetched with more TOP lines).
        {"From: Carol <carol@example.net>\nSubject: Fwd: Test\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"fwd1\"\n\n--fwd1\nContent-Type: message/rfc822\n\n"
         "From: Dan <dan@example.org>\nSubject: Test\nContent-Type: text/plain; charset=utf-8\n\n"
         "Testing email forwarding with caf\xC3\xA9\nsecond line\n--fwd1--\n",
         "Carol <carol@example.net>", "Fwd: Test", {"Testing email forwarding with caf\x82", "second line", "", "", ""}},
        // ISO-2022-JP, stateful, in the header and the body; its Greek letters are CP437's own.
        {"From: =?ISO-2022-JP?B?GyRCJiMmMiY4JkEbKEI=?= <jp@example.jp>\nSubject: =?ISO-2022-JP?B?QkJTIBskQiYjJjIbKEI=?=\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
         "BBS \x1b$B&#&2&8&A\x1b(B ok\n",
         "\xE2\xE4\xEA\xE0 <jp@example.jp>", "BBS \xE2\xE4", {"BBS \xE2\xE4\xEA\xE0 ok", "", "", "", ""}},
    };
    QUILLBOX_SKIP_WITHOUT_ROOT();
    DovecotServer server;
    for (const auto& m : messages) {
        ASSERT_TRUE(server.addMessage(m.text));
    }
    ASSERT_TRUE(server.start()) << server.error();
    ProgramFolder folder(server.host(), server.user(), server.password());
    PtySession session;
    startToMenu(session, folder);

    session.send("v");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Decoded& m = messages[i];
        ASSERT_TRUE(session.waitUntil(
            [&] {
                return columns(session.screen(), 7, 30, 40) == m.subject && session.screen().findRow(browserPrompt) == 22;
            },
            5000))
            << "message " << i + 1 << "\n" << session.screen().screenText();
        const VtermScreen& screen = session.screen();
        EXPECT_EQ(columns(screen, 6, 30, 40), m.from) << "message " << i + 1;
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(columns(screen, 16 + k, 5, 74), m.body[static_cast<std::size_t>(k)])
                << "message " << i + 1 << ", body line " << k + 1;
        }
        session.send("\r");
    }
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    quitFromMenu(session);
    // The capture files held the server's bytes and are gone; nothing was deleted.
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(server.messageCount(), 6);
}

} // namespace

namespace {

// Output reaches the terminal when the program waits, the server included: while a reply is awaited the
// screen shows the step that awaits it.
TEST(MailboxEndToEnd, ScreenShowsTheStepWhileTheServerIsAwaited) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("USER", Reply::silent());
    ProgramFolder folder(server.host(), "joe", "secret",
                         {"popport        " + std::to_string(server.port()), "timeout        2"}); // the later counts
    PtySession session;
    startToMenu(session, folder);
    session.send("v");
    // The step shows at once, long before the 2 s of silence end the wait.
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().findRow("Sending username...") == 11; }, 5000))
        << session.screen().screenText();
    EXPECT_EQ(session.screen().findRow("Can NOT connect."), 0);
    ASSERT_TRUE(session.waitForText(enterPrompt, 15000)) << session.screen().screenText();
    session.send("\r");
    ASSERT_TRUE(session.waitForText(menuText, 5000));
    quitFromMenu(session);
}

} // namespace
