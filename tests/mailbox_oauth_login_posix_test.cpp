// A login with the OAuth2 tokens that --authorize stored: the access token sent as it is while it lasts,
// renewed at the tests' authorization server first when it ends within a minute (a rotated refresh token
// kept), and a refused or missing authorization told before any connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/oauth_server_posix.h"
#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"
#include "oauth/grant.h"
#include "oauth/settings.h"
#include "oauth/token_store.h"
#include "pop3/sasl.h"
#include "support/base64.h"

namespace quillbox {
namespace {

using test::ScriptedPop3;

class OAuthLogin : public test::MailboxHarness {
protected:
    void SetUp() override {
        MailboxHarness::SetUp();
        ASSERT_TRUE(authServer.ok());
        ASSERT_TRUE(pop.listening());
        pop.setMessages({"Subject: a\r\n\r\nbody\r\n"});
        pop.offerSasl({"XOAUTH2"}, "joe", ScriptedPop3::anySecret);
        useServer(pop);
        mailboxSettings().popsecurity = PopSecurity::automatic;
        mailboxSettings().poppass = ShortText();
        oauth::Settings& s = oauth::settings();
        s = oauth::Settings{};
        s.provider = oauth::Provider::custom;
        s.client = "device-quick";
        s.token = authServer.url("/token");
        s.caFile = authServer.caFile();
    }
    void TearDown() override {
        oauth::settings() = oauth::Settings{};
        MailboxHarness::TearDown();
    }
    void store(const std::string& access, const std::string& refresh, std::int64_t expiresAt) {
        std::string why;
        ASSERT_TRUE(oauth::saveTokens(oauth::tokenFileName, {access, refresh, expiresAt}, why)) << why;
    }
    // The line sent after "AUTH XOAUTH2" as the server recorded it, decoded.
    std::string sentResponse() {
        const std::vector<std::string> sent = pop.commands(0);
        for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
            if (sent[i] == "AUTH XOAUTH2") return decodeBase64(sent[i + 1]);
        }
        return {};
    }
    bool viewed() {
        console->keys("\r");
        std::int32_t count = 0;
        return fetchMessageCopies(marks, count);
    }

    test::OAuthServer authServer;
    ScriptedPop3 pop;
};

TEST_F(OAuthLogin, AStoredTokenThatLastsIsSentAsItIs) {
    store("at-still-good", "rt-1", oauth::unixNow() + 3600);
    ASSERT_TRUE(viewed());
    EXPECT_EQ(sentResponse(), xoauth2Response("joe", "at-still-good"));
    EXPECT_NE(authServer.command("stats").find("\"refreshes\": 0"), std::string::npos);
}

TEST_F(OAuthLogin, ATokenEndingWithinAMinuteIsRenewedFirst) {
    ASSERT_EQ(authServer.command("refresh rt-old"), "ok");
    store("at-ending", "rt-old", oauth::unixNow() + 30);
    ASSERT_TRUE(viewed());
    const std::optional<oauth::Tokens> now = oauth::loadTokens(oauth::tokenFileName);
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(now->access, "at-ending");
    EXPECT_NE(now->refresh, "rt-old"); // the rotated refresh token is kept
    EXPECT_GT(now->expiresAt, oauth::unixNow() + 60);
    EXPECT_EQ(sentResponse(), xoauth2Response("joe", now->access));
    EXPECT_NE(authServer.command("stats").find("\"refreshes\": 1"), std::string::npos);
    // Neither token reaches the log.
    for (const std::string& entry : logMessages()) {
        EXPECT_EQ(entry.find(now->access), std::string::npos) << entry;
        EXPECT_EQ(entry.find(now->refresh), std::string::npos) << entry;
    }
}

// Nothing to log in with: no connection is made, and the screen and the log say what to do.
TEST_F(OAuthLogin, ARefusedOrMissingAuthorizationSaysToAuthorize) {
    const struct {
        const char* name;
        bool stored;
        const char* words;
    } cases[] = {
        {"revoked", true, "The provider refused the stored authorization: run quillbox --authorize again."},
        {"none stored", false, "No OAuth2 tokens are stored: run quillbox --authorize first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(oauth::tokenFileName);
        if (c.stored) store("at-old", "rt-revoked", oauth::unixNow() - 10);
        const int before = pop.connectionCount();
        console->output.clear();
        EXPECT_FALSE(viewed());
        EXPECT_EQ(pop.connectionCount(), before);
        EXPECT_NE(console->output.find(c.words), std::string::npos) << console->output;
        bool logged = false;
        for (const std::string& entry : logMessages()) logged = logged || entry.find(c.words) != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

} // namespace
} // namespace quillbox
