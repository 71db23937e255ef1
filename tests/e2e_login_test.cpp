// The built program in a pseudo-terminal against a private Dovecot that requires TLS and takes SASL
// PLAIN for the password and XOAUTH2 and OAUTHBEARER for an OAuth2 access token (checked by the fixture's
// introspection server): every login kind through View, the deletion at Quit and Delete all.
#include <gtest/gtest.h>

#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/dovecot_posix.h"
#include "fixtures/e2e_program_posix.h"
#include "fixtures/pty_session_posix.h"
#include "fixtures/test_certs_posix.h"

using namespace quillbox::test;

namespace {

const char* const subjects[] = {"Login one", "Login two", "Login three"};
const std::string token = "ya29.quillbox-test-token-0123456789";

class OAuthDovecot {
public:
    OAuthDovecot() {
        TestCerts& certs = TestCerts::get();
        files_ = certs.make("good", TestCerts::dovecotAddresses());
        if (!files_.ok()) return;
        server_.enableTls(files_.cert, files_.key);
        if (!server_.enableOAuth2(token)) return;
        for (const char* subject : subjects) {
            server_.addMessage(std::string("From: sysop@example.org\nSubject: ") + subject + "\n\nbody\n");
        }
        started_ = server_.start();
    }
    bool ok() const { return started_; }
    DovecotServer& server() { return server_; }

private:
    DovecotServer server_;
    CertFiles files_;
    bool started_ = false;
};

// Dovecot's login lines: the method of each, all of them over TLS.
std::vector<std::string> loginMethods(const std::string& log) {
    std::vector<std::string> methods;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Login: user=<joe>") == std::string::npos) continue;
        EXPECT_NE(line.find(", TLS"), std::string::npos) << line;
        const std::size_t at = line.find("method=");
        methods.push_back(at == std::string::npos ? "?" : line.substr(at + 7, line.find(',', at) - at - 7));
    }
    return methods;
}

struct LoginCase {
    const char* name;
    std::string poppass;
    std::vector<std::string> settings;
    const char* method; // as Dovecot logs it
    friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class LoginEndToEnd : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginEndToEnd, ViewMarkQuitAndDeleteAll) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    const LoginCase& c = GetParam();
    OAuthDovecot dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    DovecotServer& server = dovecot.server();
    std::vector<std::string> extra = c.settings;
    extra.push_back("popcafile " + TestCerts::get().caFile());
    ProgramFolder folder(server.host(), server.user(), c.poppass, extra);
    {
        // View all three, mark the first, Quit: the mark is carried out at a second login.
        PtySession session;
        startToMenu(session, folder);
        session.send("v");
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(session.waitUntil([&] { return columns(session.screen(), 7, 30, 40) == subjects[i]; }, 10000))
                << session.screen().screenText() << server.logText();
            session.send(i == 0 ? "d" : "\r");
        }
        ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
        quitFromMenu(session);
        EXPECT_EQ(server.subjects(), (std::vector<std::string>{subjects[1], subjects[2]})) << server.logText();
    }
    {
        PtySession session;
        startToMenu(session, folder);
        session.send("d");
        ASSERT_NO_FATAL_FAILURE(answerAreYouSure(session, "\r"));
        ASSERT_TRUE(session.waitForText(enterPrompt, 10000)) << session.screen().screenText();
        EXPECT_EQ(session.screen().rowText(1), "Deleted 2 messages from server.") << session.screen().screenText();
        session.send("\r");
        ASSERT_TRUE(session.waitForText(menuText, 5000));
        quitFromMenu(session);
    }
    EXPECT_EQ(server.messageCount(), 0) << server.logText();
    EXPECT_EQ(loginMethods(server.logText()), std::vector<std::string>(3, c.method)) << server.logText();
    const std::string log = folder.logWith("");
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find(server.password()), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning!"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoginEndToEnd,
    ::testing::Values(LoginCase{"AutoPasswordByPlain", "secret", {}, "PLAIN"},
                      LoginCase{"PlainAsAsked", "secret", {"popauth plain"}, "PLAIN"},
                      LoginCase{"TokenByXoauth2", token, {"popauth xoauth2", "poptoken yes"}, "XOAUTH2"},
                      LoginCase{"TokenByOauthbearer", token, {"popauth oauthbearer", "poptoken yes"}, "OAUTHBEARER"},
                      // auto picks OAUTHBEARER for a token; the token comes from a command, poppass stays empty.
                      LoginCase{"AutoTokenFromCommand", "", {"poptoken yes", "poppasscmd echo " + token},
                                "OAUTHBEARER"}),
    [](const auto& info) { return std::string(info.param.name); });

// A token the introspection calls inactive: the password failure, with Dovecot's words and its decoded
// JSON error in the log, and the token nowhere.
TEST(LoginEndToEndRefused, ARefusedTokenShowsThePasswordFailure) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    OAuthDovecot dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    DovecotServer& server = dovecot.server();
    const std::string stale = "ya29.stale-token";
    ProgramFolder folder(server.host(), server.user(), stale,
                         {"popauth xoauth2", "poptoken yes", "popcafile " + TestCerts::get().caFile()});
    PtySession session;
    startToMenu(session, folder);
    session.send("v");
    ASSERT_TRUE(session.waitForText(enterPrompt, 10000)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(1).substr(0, 13), "BAD Password.") << session.screen().screenText();
    const std::string log = folder.logWith("Error: ");
    EXPECT_NE(log.find("ERROR!  Your password wasn't entered correctly.  Server: -ERR [AUTH] Authentication failed."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(R"(Error: {"status":"401")"), std::string::npos) << log;
    EXPECT_EQ(log.find(stale), std::string::npos) << log;
    EXPECT_GE(server.introspections(), 1);
    session.send("\r");
    ASSERT_TRUE(session.waitForText(menuText, 5000));
    quitFromMenu(session);
    EXPECT_EQ(server.messageCount(), 3);
}

} // namespace
