// The built program in a pseudo-terminal against a real Courier POP3 server (Debian's courier-pop, run
// privately on 127.0.0.1): View with its marks and the deferred deletion at Quit, Delete all, in plain
// POP3 and over STLS. Courier lists PIPELINING and loses whatever a client sends behind PASS before PASS's
// reply, so these runs also show that the program's pipelined commands wait for the login.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/courier_posix.h"
#include "fixtures/e2e_program_posix.h"
#include "fixtures/pty_session_posix.h"
#include "fixtures/test_certs_posix.h"

using namespace quillbox::test;

namespace {

struct Message {
    std::string from, subject;
    std::vector<std::string> body;

    std::string text() const {
        std::string t = "From: " + from + "\nTo: joe@example.net\nSubject: " + subject +
                        "\nDate: Mon, 21 Oct 2024 10:00:00 +0200\n\n";
        for (const auto& line : body) t += line + "\n";
        return t;
    }
    // Octets as a POP3 server counts them: every line end sent as CR LF.
    std::size_t octets() const {
        const std::string t = text();
        return t.size() + static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    }
};

const std::vector<Message> messages = {
    {"Ada Okafor <ada@example.com>", "Courier one", {"First body", "line two"}},
    {"Tom Reyes <tom@example.org>", "Courier two", {".a line that starts with a dot", "Tom"}},
    {"Lena Vogt <lena@example.net>", "Courier three", {"ok"}},
};

std::vector<std::string> subjectsOf(std::initializer_list<std::size_t> indexes) {
    std::vector<std::string> out;
    for (std::size_t i : indexes) out.push_back(messages[i].subject);
    return out;
}

struct Security {
    const char* name;
    bool tls; // STLS, and Courier refuses a login without it
};

void PrintTo(const Security& security, std::ostream* out) { *out << security.name; }

// A Courier holding the three messages, with STLS required when asked; the test fails when it does not
// start.
class CourierMailbox {
public:
    explicit CourierMailbox(bool tls) {
        if (tls) {
            files_ = TestCerts::get().make("good", "IP:127.0.0.1");
            if (!files_.ok()) return;
            server_.enableTls(files_.cert, files_.key);
        }
        for (const auto& m : messages) {
            if (!server_.addMessage(m.text())) return;
        }
        started_ = server_.start();
    }
    bool ok() const { return started_; }
    CourierServer& server() { return server_; }

    // The program's folder with this server's address, port and login, and the security asked for.
    std::vector<std::string> settings(bool tls) const {
        std::vector<std::string> extra = {"popport        " + std::to_string(server_.port())};
        if (tls) {
            extra.push_back("popsecurity starttls");
            extra.push_back("popcafile " + TestCerts::get().caFile());
        }
        // Plain: the default "auto", which asks CAPA, so the program knows of PIPELINING (under "none" it
        // would send no CAPA and every command alone).
        return extra;
    }

private:
    CourierServer server_;
    CertFiles files_;
    bool started_ = false;
};

// Courier's log lines that end a logged-in session ("LOGOUT, user=joe, ..., stls=N"), one per login.
std::vector<std::string> logouts(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("LOGOUT, user=joe,") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// As many sessions logged in as expected, each over TLS when tls (Courier adds "stls=1" then, and
// nothing about TLS to a plain session's line).
void expectSessions(CourierServer& server, bool tls, int count) {
    const std::string log = server.logText();
    const std::vector<std::string> ends = logouts(log);
    EXPECT_EQ(static_cast<int>(ends.size()), count) << log;
    for (const auto& line : ends) {
        if (tls) {
            EXPECT_NE(line.find(", stls=1"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.find("stls="), std::string::npos) << line;
        }
    }
}

// What the program leaves in its folder: nothing, but the note of a server that spoke TLS.
void expectLeftovers(const ProgramFolder& folder, const CourierServer& server, bool tls) {
    if (!tls) {
        EXPECT_EQ(folder.leftovers(), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(folder.leftovers(), std::vector<std::string>{"quillbox.sts"});
    const std::string noted = readFile(fs::path(folder.dir()) / "quillbox.sts");
    EXPECT_NE(noted.find(server.host() + " " + std::to_string(server.port())), std::string::npos) << noted;
}

class CourierEndToEnd : public ::testing::TestWithParam<Security> {};

TEST_P(CourierEndToEnd, ViewShowsEachMessageAndQuitDeletesOnlyTheMarkedOne) {
    QUILLBOX_SKIP_WITHOUT_COURIER();
    const bool tls = GetParam().tls;
    CourierMailbox mailbox(tls);
    ASSERT_TRUE(mailbox.ok()) << mailbox.server().error();
    CourierServer& server = mailbox.server();
    // What makes this server a test of the login's wait: it invites pipelining (and offers STLS when set).
    const std::vector<std::string> caps = server.capabilities();
    EXPECT_NE(std::find(caps.begin(), caps.end(), "PIPELINING"), caps.end()) << ::testing::PrintToString(caps);
    EXPECT_EQ(std::find(caps.begin(), caps.end(), "STLS") != caps.end(), tls) << ::testing::PrintToString(caps);

    ProgramFolder folder(server.host(), server.user(), server.password(), mailbox.settings(tls));
    PtySession session;
    startToMenu(session, folder);
    session.send("v");
    // Mark the second message only.
    const char* answers[] = {"\r", "d", "\r"};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        ASSERT_TRUE(session.waitUntil(
            [&] {
                return columns(session.screen(), 7, 30, 40) == m.subject &&
                       session.screen().findRow(browserPrompt) == 22;
            },
            10000))
            << "message " << i + 1 << "\n"
            << session.screen().screenText() << server.logText();
        const VtermScreen& screen = session.screen();
        EXPECT_EQ(columns(screen, 5, 30, 40), std::to_string(i + 1) + " " + std::to_string(m.octets()));
        EXPECT_EQ(columns(screen, 6, 30, 40), m.from);
        for (std::size_t k = 0; k < m.body.size(); ++k) {
            EXPECT_EQ(columns(screen, 16 + static_cast<int>(k), 5, 74), m.body[k]) << "message " << i + 1;
        }
        session.send(answers[i]);
    }
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    // Nothing is deleted before Quit.
    EXPECT_EQ(server.messageCount(), 3);

    quitFromMenu(session);
    EXPECT_EQ(server.subjects(), subjectsOf({0, 2})) << server.logText();
    expectLeftovers(folder, server, tls);
    // The View and the deletion at Quit: two logins, each over TLS when it was asked for.
    expectSessions(server, tls, 2);
}

TEST_P(CourierEndToEnd, DeleteAllEmptiesTheMailbox) {
    QUILLBOX_SKIP_WITHOUT_COURIER();
    const bool tls = GetParam().tls;
    CourierMailbox mailbox(tls);
    ASSERT_TRUE(mailbox.ok()) << mailbox.server().error();
    CourierServer& server = mailbox.server();
    ProgramFolder folder(server.host(), server.user(), server.password(), mailbox.settings(tls));
    PtySession session;
    startToMenu(session, folder);

    session.send("d");
    ASSERT_NO_FATAL_FAILURE(answerAreYouSure(session, "\r"));
    ASSERT_TRUE(session.waitForText(enterPrompt, 10000)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(1), "Deleted 3 messages from server.") << session.screen().screenText();
    EXPECT_EQ(server.messageCount(), 0) << server.logText();
    const std::string log = folder.logWith("Deleted a total of 3 messages.");
    EXPECT_NE(log.find("Deleted ALL mail from server.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleted a total of 3 messages.\r\n"), std::string::npos) << log;
    session.send("\r");
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    quitFromMenu(session);
    EXPECT_EQ(server.messageCount(), 0);
    expectLeftovers(folder, server, tls);
    expectSessions(server, tls, 1);
}

INSTANTIATE_TEST_SUITE_P(Security, CourierEndToEnd,
                         ::testing::Values(Security{"Plain", false}, Security{"StartTls", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
