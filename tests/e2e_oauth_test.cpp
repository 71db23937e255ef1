// The whole OAuth2 path against the real server: quillbox --authorize against the tests' authorization
// server, then View / mark / Quit with the stored token on a private Dovecot that checks tokens at that
// server's introspection endpoint; again once the access token has run out (renewed first); then with
// the refresh token revoked (the screen says to authorize again).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/dovecot_posix.h"
#include "fixtures/e2e_program_posix.h"
#include "fixtures/oauth_server_posix.h"
#include "fixtures/pty_session_posix.h"
#include "fixtures/test_certs_posix.h"

using namespace quillbox::test;

namespace {

const char* const subjects[] = {"Token one", "Token two", "Token three"};

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


TEST(OAuthEndToEnd, AuthorizeThenLogInRenewAndRevoke) {
    QUILLBOX_SKIP_WITHOUT_ROOT();
    OAuthServer auth;
    ASSERT_TRUE(auth.ok());
    TestCerts& certs = TestCerts::get();
    const CertFiles files = certs.make("good", TestCerts::dovecotAddresses());
    ASSERT_TRUE(files.ok());
    DovecotServer dovecot("sysop", "not-used-by-a-token"); // the introspection names "sysop"
    dovecot.enableTls(files.cert, files.key);
    ASSERT_TRUE(dovecot.enableOAuth2At(auth.url("/introspect"), auth.caFile())) << dovecot.error();
    for (const char* subject : subjects) {
        ASSERT_TRUE(dovecot.addMessage(std::string("From: a@example.org\nSubject: ") + subject + "\n\nbody\n"));
    }
    ASSERT_TRUE(dovecot.start()) << dovecot.error();

    ProgramFolder folder(dovecot.host(), "sysop", "",
                         {"popsecurity    tls", "popcafile      " + certs.caFile(), "popoauth       custom",
                          "popoauthclient device-quick", "popoauthdevice " + auth.url("/device"),
                          "popoauthtoken  " + auth.url("/token"), "popoauthcafile " + auth.caFile()});
    ASSERT_TRUE(folder.ok());
    {
        PtySession session;
        PtyOptions options;
        options.program = folder.program();
        options.args = {"--authorize"};
        options.workDir = folder.dir();
        ASSERT_TRUE(session.start(options));
        ASSERT_TRUE(session.waitForText("is now authorized.", 20000)) << session.screen().screenText();
        ASSERT_TRUE(session.waitForText(enterPrompt, 2000));
        session.send("\r");
        ASSERT_EQ(session.waitForExit(5000), 0);
    }
    const std::string tokenPath = folder.dir() + "/quillbox.tok";
    const std::string first = fileText(tokenPath);
    ASSERT_NE(first.find("access_token at-"), std::string::npos) << first;

    // The stored token: the first message marked and deleted at Quit.
    {
        PtySession session;
        startToMenu(session, folder);
        session.send("v");
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(session.waitUntil([&] { return columns(session.screen(), 7, 30, 40) == subjects[i]; }, 15000))
                << session.screen().screenText() << dovecot.logText();
            session.send(i == 0 ? "d" : "\r");
        }
        ASSERT_TRUE(session.waitForText(menuText, 10000)) << session.screen().screenText();
        quitFromMenu(session);
    }
    EXPECT_EQ(dovecot.subjects(), (std::vector<std::string>{subjects[1], subjects[2]})) << dovecot.logText();
    EXPECT_EQ(fileText(tokenPath), first) << "a token that lasts is not renewed";

    // The access token ran out: renewed before the login, the rotated refresh token kept.
    writeText(tokenPath, std::regex_replace(first, std::regex("expires_at [0-9]+"), "expires_at 1"));
    {
        PtySession session;
        startToMenu(session, folder);
        session.send("v");
        for (int i = 1; i < 3; ++i) {
            ASSERT_TRUE(session.waitUntil([&] { return columns(session.screen(), 7, 30, 40) == subjects[i]; }, 15000))
                << session.screen().screenText();
            session.send("\r");
        }
        ASSERT_TRUE(session.waitForText(menuText, 10000)) << session.screen().screenText();
        quitFromMenu(session);
    }
    const std::string renewed = fileText(tokenPath);
    EXPECT_NE(renewed, first);
    EXPECT_EQ(renewed.find("expires_at 1\n"), std::string::npos) << renewed;
    EXPECT_NE(auth.command("stats").find("\"refreshes\": 1"), std::string::npos);

    // Revoked: a refresh token the provider no longer knows, and an access token that ran out.
    writeText(tokenPath, "refresh_token rt-revoked\naccess_token at-gone\nexpires_at 1\n");
    ::chmod(tokenPath.c_str(), 0600);
    {
        PtySession session;
        startToMenu(session, folder);
        session.send("v");
        ASSERT_TRUE(session.waitForText("quillbox --authorize again", 15000)) << session.screen().screenText();
        ASSERT_TRUE(session.waitForText(enterPrompt, 2000));
        session.send("\r");
        ASSERT_TRUE(session.waitForText(menuText, 5000));
        quitFromMenu(session);
    }
    EXPECT_EQ(dovecot.messageCount(), 2) << dovecot.logText();
    const std::string log = folder.logWith("authorize again");
    EXPECT_NE(log.find("run quillbox --authorize again"), std::string::npos) << log;
    for (const std::string& secret : {std::string("at-"), std::string("rt-")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    }
    // Every login was by a token over TLS.
    EXPECT_EQ(dovecot.logText().find("method=PLAIN"), std::string::npos);
    EXPECT_NE(dovecot.logText().find("method=OAUTHBEARER"), std::string::npos) << dovecot.logText();
}

} // namespace
