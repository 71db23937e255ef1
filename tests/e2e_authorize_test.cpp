// quillbox --authorize in a terminal against the tests' authorization server: the device grant through
// to the stored tokens, and Escape while it waits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/e2e_program_posix.h"
#include "fixtures/oauth_server_posix.h"

namespace quillbox::test {
namespace {

OAuthServer& server() {
    static OAuthServer instance;
    return instance;
}

std::vector<std::string> oauthLines(const std::string& client) {
    return {"popoauth       custom", "popoauthclient " + client, "popoauthdevice " + server().url("/device"),
            "popoauthtoken  " + server().url("/token"), "popoauthcafile " + server().caFile()};
}

void startAuthorize(PtySession& session, const ProgramFolder& folder) {
    ASSERT_TRUE(folder.ok());
    PtyOptions options;
    options.program = folder.program();
    options.args = {"--authorize"};
    options.workDir = folder.dir();
    ASSERT_TRUE(session.start(options));
}

TEST(E2eAuthorize, DeviceGrantStoresTheTokens) {
    ASSERT_TRUE(server().ok());
    ProgramFolder folder("127.0.0.1", "sysop", "unused", oauthLines("device-quick"));
    PtySession session;
    startAuthorize(session, folder);
    ASSERT_TRUE(session.waitForText("QBX-4417", 10000)) << session.screen().screenText();
    EXPECT_TRUE(session.screen().screenText().find("https://127.0.0.1/devicelogin") != std::string::npos);
    EXPECT_TRUE(session.screen().screenText().find("Authorize Kesh's Quillbox") != std::string::npos);
    ASSERT_TRUE(session.waitForText("Kesh's Quillbox is now authorized.", 15000)) << session.screen().screenText();
    ASSERT_TRUE(session.waitForText(enterPrompt, 2000));
    session.send("\r");
    EXPECT_EQ(session.waitForExit(5000), 0);
    EXPECT_TRUE(terminalBackToNormal(session));

    const std::string tokens = readFile(folder.dir() + "/quillbox.tok");
    const std::size_t at = tokens.find("access_token at-");
    ASSERT_NE(at, std::string::npos) << tokens;
    const std::string access = tokens.substr(at + 13, tokens.find('\n', at) - at - 13);
    const std::size_t rt = tokens.find("refresh_token rt-");
    ASSERT_NE(rt, std::string::npos);
    const std::string refresh = tokens.substr(rt + 14, tokens.find('\n', rt) - rt - 14);
    struct stat st {};
    ASSERT_EQ(::stat((folder.dir() + "/quillbox.tok").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // neither token on the screen nor in the log
    EXPECT_EQ(session.output().find(access), std::string::npos);
    EXPECT_EQ(session.output().find(refresh), std::string::npos);
    const std::string log = readFile(folder.dir() + "/quillbox.log");
    EXPECT_EQ(log.find(access), std::string::npos);
    EXPECT_EQ(log.find(refresh), std::string::npos);
}

TEST(E2eAuthorize, EscapeWhileWaitingStoresNothing) {
    ASSERT_TRUE(server().ok());
    ProgramFolder folder("127.0.0.1", "sysop", "unused", oauthLines("device-ok"));
    PtySession session;
    startAuthorize(session, folder);
    ASSERT_TRUE(session.waitForText("Waiting for the sign-in", 10000)) << session.screen().screenText();
    session.send("x\x1b");
    ASSERT_TRUE(session.waitForText("Authorization called off.", 3000)) << session.screen().screenText();
    session.send("\r");
    EXPECT_EQ(session.waitForExit(5000), 5);
    EXPECT_FALSE(fs::exists(folder.dir() + "/quillbox.tok"));
}

TEST(E2eAuthorize, MissingSettingIsShownAndLogged) {
    ProgramFolder folder("127.0.0.1", "sysop", "unused", {"popoauth microsoft"});
    PtySession session;
    startAuthorize(session, folder);
    ASSERT_TRUE(session.waitForText("popoauthclient", 5000)) << session.screen().screenText();
    EXPECT_NE(folder.logWith("popoauthclient").find("ERROR!  popoauthclient"), std::string::npos);
    session.send("\r");
    EXPECT_EQ(session.waitForExit(5000), 5);
}

} // namespace
} // namespace quillbox::test
