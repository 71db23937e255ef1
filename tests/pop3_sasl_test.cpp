// Which login a server gets, and the mechanisms' responses byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "pop3/sasl.h"
#include "support/base64.h"

namespace quillbox {
namespace {

using namespace std::string_literals;

TEST(AuthChoice, TheServersListDecidesUnderAuto) {
    const auto listing = [](std::vector<std::string> sasl) {
        Capabilities caps;
        caps.known = true;
        caps.sasl = std::move(sasl);
        return caps;
    };
    const struct {
        const char* name;
        AuthChoice choice;
        Capabilities caps;
        bool token;
        std::optional<AuthMethod> method;
    } cases[] = {
        {"password, PLAIN listed", AuthChoice::automatic, listing({"PLAIN", "LOGIN"}), false, AuthMethod::plain},
        {"password, no PLAIN", AuthChoice::automatic, listing({"CRAM-MD5"}), false, AuthMethod::userPass},
        {"password, no capabilities", AuthChoice::automatic, Capabilities{}, false, AuthMethod::userPass},
        {"token, both listed", AuthChoice::automatic, listing({"XOAUTH2", "OAUTHBEARER"}), true, AuthMethod::oauthbearer},
        {"token, XOAUTH2 only", AuthChoice::automatic, listing({"PLAIN", "XOAUTH2"}), true, AuthMethod::xoauth2},
        {"token, neither listed", AuthChoice::automatic, listing({"PLAIN"}), true, std::nullopt},
        {"token, no capabilities", AuthChoice::automatic, Capabilities{}, true, std::nullopt},
        {"explicit user", AuthChoice::userPass, listing({"PLAIN"}), false, AuthMethod::userPass},
        {"explicit plain, unlisted", AuthChoice::plain, Capabilities{}, false, AuthMethod::plain},
        {"explicit xoauth2, unlisted", AuthChoice::xoauth2, listing({"PLAIN"}), true, AuthMethod::xoauth2},
        {"explicit oauthbearer", AuthChoice::oauthbearer, Capabilities{}, true, AuthMethod::oauthbearer},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseAuthMethod(c.choice, c.caps, c.token), c.method) << c.name;
}

TEST(SaslResponses, AreTheMechanismsOwnBytes) {
    EXPECT_EQ(plainResponse("tim", "tanstaaftanstaaf"), "\0tim\0tanstaaftanstaaf"s); // RFC 4616's example
    EXPECT_EQ(encodeBase64(xoauth2Response("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg")),
              "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
    // RFC 7628's example, and a user name with the two characters that must be escaped.
    EXPECT_EQ(oauthbearerResponse("user@example.com", "server.example.com", 143, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
              "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
              "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
    EXPECT_EQ(oauthbearerResponse("a,b=c", "::1", 110, "t"), "n,a=a=2Cb=3Dc,\x01host=::1\x01port=110\x01" "auth=Bearer t\x01\x01");
}

} // namespace
} // namespace quillbox
