// The logins on a socket pair: the AUTH exchange (the response in the command or after the challenge, the
// server's error challenge answered and decoded, a refusal and a lost link) and USER/PASS with and
// without pipelining.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/stream_pair_posix.h"
#include "pop3/sasl.h"
#include "support/base64.h"

namespace quillbox {
namespace {

using test::StreamPair;

struct SaslOnPair : ::testing::Test {
    StreamPair pair;
    Connection connection{std::move(pair.stream), 1000};
    Pop3Session session{connection};
};

struct ExchangeCase {
    const char* name;
    AuthMethod method;
    std::string response;
    bool initialResponse;
    std::string serverSays; // every line the server sends, in order
    std::string clientSends;
    std::string finalLine;
    std::string serverError;
};

TEST_F(SaslOnPair, ExchangesGoAsTheMechanismAndTheServerSay) {
    const std::string token(1200, 't'); // real access tokens run to a few kilobytes
    const std::string xo = xoauth2Response("joe", token);
    const std::string error = R"({"status":"401","schemes":"bearer","scope":"https://mail.example/"})";
    const ExchangeCase cases[] = {
        {"PLAIN in the command line", AuthMethod::plain, plainResponse("joe", "secret"), true, "+OK in\r\n",
         "AUTH PLAIN AGpvZQBzZWNyZXQ=\r\n", "+OK in", ""},
        {"PLAIN after the challenge", AuthMethod::plain, plainResponse("joe", "secret"), false, "+ \r\n+OK in\r\n",
         "AUTH PLAIN\r\nAGpvZQBzZWNyZXQ=\r\n", "+OK in", ""},
        {"a bare + challenge", AuthMethod::plain, plainResponse("joe", "secret"), false, "+\r\n+OK in\r\n",
         "AUTH PLAIN\r\nAGpvZQBzZWNyZXQ=\r\n", "+OK in", ""},
        {"XOAUTH2 two lines, a long token", AuthMethod::xoauth2, xo, false, "+ \r\n+OK in\r\n",
         "AUTH XOAUTH2\r\n" + encodeBase64(xo) + "\r\n", "+OK in", ""},
        {"too long for the command line", AuthMethod::xoauth2, xo, true, "+ \r\n+OK in\r\n",
         "AUTH XOAUTH2\r\n" + encodeBase64(xo) + "\r\n", "+OK in", ""},
        {"XOAUTH2 refused with its JSON", AuthMethod::xoauth2, xo, false,
         "+ \r\n+ " + encodeBase64(error) + "\r\n-ERR Authentication failed.\r\n",
         "AUTH XOAUTH2\r\n" + encodeBase64(xo) + "\r\n\r\n", "-ERR Authentication failed.", error},
        {"OAUTHBEARER refused with its JSON", AuthMethod::oauthbearer, "n,,\x01" "auth=Bearer x\x01\x01", true,
         "+ " + encodeBase64(error) + "\r\n-ERR no\r\n",
         "AUTH OAUTHBEARER " + encodeBase64("n,,\x01" "auth=Bearer x\x01\x01") + "\r\nAQ==\r\n", "-ERR no", error},
        {"a challenge PLAIN does not expect is cancelled", AuthMethod::plain, plainResponse("joe", "pw"), false,
         "+ \r\n+ bW9yZT8=\r\n-ERR cancelled\r\n", "AUTH PLAIN\r\nAGpvZQBwdw==\r\n*\r\n", "-ERR cancelled", "more?"},
        {"AUTH refused at once", AuthMethod::plain, plainResponse("joe", "pw"), false, "-ERR [AUTH] no such mechanism\r\n",
         "AUTH PLAIN\r\n", "-ERR [AUTH] no such mechanism", ""},
    };
    for (const ExchangeCase& c : cases) {
        StreamPair fresh;
        Connection link(std::move(fresh.stream), 1000);
        Pop3Session s(link);
        fresh.write(c.serverSays);
        const SaslOutcome outcome = authenticate(s, c.method, c.response, c.initialResponse);
        EXPECT_EQ(fresh.sent(1000), c.clientSends) << c.name;
        EXPECT_EQ(outcome.reply.line, c.finalLine) << c.name;
        EXPECT_EQ(outcome.reply.ok(), c.finalLine.starts_with("+OK")) << c.name;
        EXPECT_EQ(outcome.serverError, c.serverError) << c.name;
    }
}

TEST_F(SaslOnPair, ALinkLostMidExchangeIsNoLogin) {
    pair.write("+ \r\n");
    pair.closePeer();
    const SaslOutcome outcome = authenticate(session, AuthMethod::xoauth2, xoauth2Response("joe", "t"), false);
    EXPECT_FALSE(outcome.reply.ok());
    EXPECT_FALSE(outcome.reply.complete);
}

TEST_F(SaslOnPair, TheCapabilitiesNameTheSaslMechanisms) {
    pair.write("+OK\r\nSASL plain  XOAUTH2 PLAIN\r\nUSER\r\n.\r\n");
    ASSERT_TRUE(session.askCapabilities().ok());
    EXPECT_EQ(session.capabilities().sasl, (std::vector<std::string>{"PLAIN", "XOAUTH2"}));
}

// USER and PASS go together only when pipelined; one at a time PASS waits for USER's reply. Either way
// nothing follows PASS before its reply, and the replies come to the steps they belong to.
TEST(UserPassOnPair, PassGoesWithUserOnlyWhenPipelined) {
    for (const bool pipelined : {false, true}) {
        StreamPair pair;
        Connection link(std::move(pair.stream), 1000);
        Pop3Session session(link);
        UserPassLogin login(session, pipelined, "joe", "pw");
        pair.write("+OK name\r\n");
        EXPECT_EQ(login.userReply().line, "+OK name") << pipelined;
        EXPECT_EQ(pair.sent(1000), pipelined ? "USER joe\r\nPASS pw\r\n" : "USER joe\r\n") << pipelined;
        pair.write("-ERR [AUTH] wrong\r\n");
        EXPECT_EQ(login.passwordReply().line, "-ERR [AUTH] wrong") << pipelined;
        EXPECT_EQ(pair.sent(pipelined ? 0 : 1000), pipelined ? "" : "PASS pw\r\n") << pipelined;
        EXPECT_EQ(pair.sent(50), "") << "nothing goes behind PASS, pipelined " << pipelined;
    }
}

} // namespace
} // namespace quillbox
