// The built program in a pseudo-terminal against a private Dovecot set up as providers ship it
// (ssl = required, STLS on port 110, POP3S on 995), with certificates of a private CA made at test time.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures/dovecot_posix.h"
#include "fixtures/e2e_program_posix.h"
#include "fixtures/ipv6_loopback_posix.h"
#include "fixtures/pty_session_posix.h"
#include "fixtures/test_certs_posix.h"

using namespace quillbox::test;

namespace {

const char* const subjects[] = {"Secured one", "Secured two"};

// A Dovecot with TLS required, holding two messages; fails the test when it does not start.
class SecureDovecot {
public:
    // ipv6: on ::1 (STLS only), with a certificate for that address alone.
    explicit SecureDovecot(bool ipv6 = false) {
        TestCerts& certs = TestCerts::get();
        files_ = certs.make("good", ipv6 ? "IP:::1" : TestCerts::dovecotAddresses());
        if (!files_.ok()) return;
        server_.enableTls(files_.cert, files_.key);
        if (ipv6) server_.useIpv6();
        for (const char* subject : subjects) {
            server_.addMessage(std::string("From: sysop@example.org\nSubject: ") + subject + "\n\nbody\n");
        }
        started_ = server_.start();
    }
    bool ok() const { return started_; }
    DovecotServer& server() { return server_; }
    const CertFiles& files() const { return files_; }

private:
    DovecotServer server_;
    CertFiles files_;
    bool started_ = false;
};

// Views both messages, marks the first, quits: the mark is carried out over the same kind of connection.
void viewMarkAndQuit(PtySession& session, DovecotServer& server) {
    session.send("v");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(session.waitUntil([&] { return columns(session.screen(), 7, 30, 40) == subjects[i]; }, 10000))
            << session.screen().screenText() << server.logText();
        session.send(i == 0 ? "d" : "\r");
    }
    ASSERT_TRUE(session.waitForText(menuText, 5000)) << session.screen().screenText();
    quitFromMenu(session);
    EXPECT_EQ(server.subjects(), std::vector<std::string>{subjects[1]}) << server.logText();
}

struct ModeCase {
    const char* name;
    std::vector<std::string> settings;
};

class SecureView : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SecureView, ViewsAndDeletesOverTls) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    SecureDovecot dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    std::vector<std::string> extra = GetParam().settings;
    extra.push_back("popcafile " + TestCerts::get().caFile());
    ProgramFolder folder(dovecot.server().host(), dovecot.server().user(), dovecot.server().password(), extra);
    PtySession session;
    startToMenu(session, folder);
    viewMarkAndQuit(session, dovecot.server());
    // Dovecot logged both logins (the View and the deletion at Quit) as made over TLS.
    const std::string log = dovecot.server().logText();
    std::istringstream lines(log);
    int logins = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Login: user=<joe>") == std::string::npos) continue;
        ++logins;
        EXPECT_NE(line.find(", TLS,"), std::string::npos) << line;
    }
    EXPECT_EQ(logins, 2) << log;
    EXPECT_EQ(log.find("Plaintext authentication disallowed"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureView,
                         ::testing::Values(ModeCase{"Pop3sOnItsOwnPort", {"popsecurity tls"}},
                                           ModeCase{"StartTls", {"popsecurity starttls"}},
                                           ModeCase{"AutoUpgrades", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new user's first try: plain POP3 against a server that requires TLS. The "BAD username." texts
// stay, and the server's reason stands under them on the screen and in the log.
TEST(SecureEndToEnd, PlainLoginRefusedByTheServerIsDiagnosableFromTheLog) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    SecureDovecot dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    ProgramFolder folder(dovecot.server().host(), dovecot.server().user(), dovecot.server().password(),
                         {"popsecurity none"});
    PtySession session;
    startToMenu(session, folder);
    session.send("v");
    ASSERT_TRUE(session.waitForText(enterPrompt, 10000)) << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(1).substr(0, 13), "BAD username.");
    EXPECT_NE(session.screen().screenText().find("Server: -ERR [AUTH] Plaintext authentication disallowed"),
              std::string::npos)
        << session.screen().screenText();
    const std::string log = folder.logWith("Plaintext authentication disallowed");
    EXPECT_NE(log.find("ERROR!  Your username was not entered correctly.  Server: -ERR [AUTH] Plaintext "
                       "authentication disallowed"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(dovecot.server().password()), std::string::npos);
    session.send("\r");
    ASSERT_TRUE(session.waitForText(menuText, 5000));
    quitFromMenu(session);
}

// A certificate the system does not trust: refused before USER, its fingerprint on screen to be pinned;
// pinned, the same server is accepted.
TEST(SecureEndToEnd, UntrustedCertificateIsRefusedThenAcceptedOncePinned) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    SecureDovecot dovecot;
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    const std::string fingerprint = TestCerts::opensslFingerprint(dovecot.files().cert);
    {
        ProgramFolder folder(dovecot.server().host(), dovecot.server().user(), dovecot.server().password(),
                             {"popsecurity tls"});
        PtySession session;
        startToMenu(session, folder);
        session.send("v");
        ASSERT_TRUE(session.waitForText(enterPrompt, 10000)) << session.screen().screenText();
        EXPECT_EQ(session.screen().rowText(3).substr(0, 40), "The server's certificate is not trusted.");
        std::string digits = fingerprint;
        std::erase(digits, ':');
        EXPECT_EQ(session.screen().rowText(5).substr(0, 64), digits); // one line, copied as one value
        EXPECT_NE(folder.logWith("SHA-256").find("SHA-256 " + fingerprint), std::string::npos);
        session.send("\r");
        ASSERT_TRUE(session.waitForText(menuText, 5000));
        quitFromMenu(session);
    }
    ProgramFolder folder(dovecot.server().host(), dovecot.server().user(), dovecot.server().password(),
                         {"popsecurity tls", "poptlsfingerprint SHA256 Fingerprint=" + fingerprint});
    PtySession session;
    startToMenu(session, folder);
    viewMarkAndQuit(session, dovecot.server());
}

// Over IPv6: popserver in brackets, STLS, and the certificate checked against the IPv6 address.
TEST(SecureEndToEnd, ViewsAndDeletesOverIpv6WithTheAddressChecked) {
    if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) here";
    QUILLBOX_SKIP_WITHOUT_ROOT();
    SecureDovecot dovecot(true);
    ASSERT_TRUE(dovecot.ok()) << dovecot.server().error();
    ProgramFolder folder("[::1]", dovecot.server().user(), dovecot.server().password(),
                         {"popsecurity starttls", "popport " + std::to_string(dovecot.server().port()),
                          "popcafile " + TestCerts::get().caFile()});
    PtySession session;
    startToMenu(session, folder);
    viewMarkAndQuit(session, dovecot.server());
}

} // namespace
