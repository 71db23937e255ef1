// The pure parts of OAuth2: SHA-256 and the S256 challenge, base64url, forms and queries, the redirect's
// reading and the token endpoint's replies, the providers' endpoints.
#include <gtest/gtest.h>

#include <string>

#include "oauth/form.h"
#include "oauth/grant.h"
#include "oauth/pkce.h"
#include "oauth/settings.h"
#include "support/digest.h"

namespace quillbox::oauth {
namespace {

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256, KnownDigests) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the padding needs a second block
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.substr(0, 20);
}

TEST(Pkce, S256ChallengeOfTheRfcExample) {
    // RFC 7636 appendix B
    EXPECT_EQ(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
                 {"\xfb\xff\xbf", "-_-_"}, {"\x03\xe0", "A-A"}};
    for (const auto& c : cases) EXPECT_EQ(base64Url(c.bytes), c.text);
}

TEST(Pkce, RandomTokensAreLongAndDiffer) {
    const std::string a = randomToken(32);
    const std::string b = randomToken(32);
    EXPECT_EQ(a.size(), 43u); // RFC 7636: 43 to 128 characters
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

TEST(Form, EncodesAndDecodes) {
    EXPECT_EQ(percentEncode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
    EXPECT_EQ(percentDecode("a+b%20c%2Fd%zz%4"), "a b c/d%zz%4");
    EXPECT_EQ(formOf({{"grant_type", "refresh_token"}, {"client_secret", ""}, {"scope", "a b"}}),
              "grant_type=refresh_token&scope=a%20b");
    EXPECT_EQ(queryValue("a=1&code=x%2By&state=", "code"), "x+y");
    EXPECT_EQ(queryValue("a=1&code=x%2By&state=", "state"), "");
    EXPECT_FALSE(queryValue("a=1&codes=2", "code").has_value());
}

TEST(Redirect, ReadsCodeStateAndErrors) {
    const std::string state = "st-1";
    const struct {
        const char* address;
        RedirectStatus status;
        const char* code;
        const char* error;
    } cases[] = {
        {"http://127.0.0.1:5000/?code=ac-1&state=st-1", RedirectStatus::code, "ac-1", ""},
        {"/?state=st-1&code=ac%2D2&scope=mail", RedirectStatus::code, "ac-2", ""},
        {"  http://127.0.0.1:5000/?code=ac-1&state=st-2", RedirectStatus::stateMismatch, "", ""},
        {"http://127.0.0.1:5000/?code=ac-1", RedirectStatus::stateMismatch, "", ""},
        {"http://127.0.0.1:5000/?error=access_denied&state=st-1&error_description=no", RedirectStatus::error, "",
         "access_denied"},
        {"http://127.0.0.1:5000/?error=access_denied&state=other", RedirectStatus::stateMismatch, "", ""},
        {"http://127.0.0.1:5000/#code=ac-3&state=st-1", RedirectStatus::code, "ac-3", ""},
        {"/favicon.ico", RedirectStatus::noCode, "", ""},
        {"hello", RedirectStatus::noCode, "", ""},
        {"http://127.0.0.1:5000/?code=&state=st-1", RedirectStatus::noCode, "", ""},
    };
    for (const auto& c : cases) {
        const RedirectReading r = readRedirect(c.address, state);
        EXPECT_EQ(r.status, c.status) << c.address;
        EXPECT_EQ(r.code, c.code) << c.address;
        EXPECT_EQ(r.error, c.error) << c.address;
    }
}

TEST(TokenReply, ReadsGrantsAndErrors) {
    const struct {
        long code;
        const char* body;
        TokenStatus status;
        const char* access;
        const char* refresh;
        std::int64_t expiresAt;
        const char* error;
    } cases[] = {
        {200, R"({"access_token":"at","refresh_token":"rt","expires_in":3599})", TokenStatus::granted, "at", "rt", 4599, ""},
        {200, R"({"access_token":"at","expires_in":"120"})", TokenStatus::granted, "at", "", 1120, ""},
        {200, R"({"access_token":"at"})", TokenStatus::granted, "at", "", 4600, ""},
        {200, R"({"token_type":"Bearer"})", TokenStatus::failed, "", "", 0, "no access_token in the reply"},
        {400, R"({"error":"authorization_pending"})", TokenStatus::pending, "", "", 0, "authorization_pending"},
        {400, R"({"error":"slow_down"})", TokenStatus::slowDown, "", "", 0, "slow_down"},
        {400, R"({"error":"access_denied"})", TokenStatus::denied, "", "", 0, "access_denied"},
        {400, R"({"error":"expired_token"})", TokenStatus::expired, "", "", 0, "expired_token"},
        {400, R"({"error":"invalid_grant","error_description":"revoked"})", TokenStatus::refused, "", "", 0, "invalid_grant"},
        {400, R"({"error":"server_error"})", TokenStatus::failed, "", "", 0, "server_error"},
        {502, "<html>Bad gateway</html>", TokenStatus::failed, "", "", 0, "HTTP 502"},
        {200, "[1,2]", TokenStatus::failed, "", "", 0, "no access_token in the reply"},
    };
    for (const auto& c : cases) {
        HttpResult http;
        http.status = HttpStatus::answered;
        http.code = c.code;
        http.body = c.body;
        const TokenReply r = readTokenReply(http, 1000);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.tokens.access, c.access) << c.body;
        EXPECT_EQ(r.tokens.refresh, c.refresh) << c.body;
        if (c.status == TokenStatus::granted) {
            EXPECT_EQ(r.tokens.expiresAt, c.expiresAt) << c.body;
        }
        EXPECT_EQ(r.error, c.error) << c.body;
    }
    HttpResult off;
    off.status = HttpStatus::calledOff;
    EXPECT_EQ(readTokenReply(off, 0).status, TokenStatus::calledOff);
}

TEST(Providers, EndpointsAndWhatIsMissing) {
    Settings s;
    EXPECT_NE(missingSetting(s), "");
    s.provider = Provider::microsoft;
    EXPECT_NE(missingSetting(s).find("popoauthclient"), std::string::npos);
    s.client = "00000000-1111-2222-3333-444444444444";
    EXPECT_EQ(missingSetting(s), "");
    Endpoints e = endpointsOf(s);
    EXPECT_EQ(e.device, "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode");
    EXPECT_EQ(e.token, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    EXPECT_EQ(e.scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");

    s.provider = Provider::google;
    e = endpointsOf(s);
    EXPECT_EQ(e.device, ""); // the code grant
    EXPECT_EQ(e.authorize, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(e.token, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(e.scope, "https://mail.google.com/");

    s.provider = Provider::custom;
    EXPECT_NE(missingSetting(s).find("popoauthtoken"), std::string::npos);
    s.token = "https://127.0.0.1:1/token";
    EXPECT_NE(missingSetting(s).find("popoauthdevice"), std::string::npos);
    s.authorize = "https://127.0.0.1:1/authorize";
    s.scope = "mail offline";
    EXPECT_EQ(missingSetting(s), "");
    e = endpointsOf(s);
    EXPECT_EQ(e.device, "");
    EXPECT_EQ(e.scope, "mail offline");

    Provider p = Provider::custom;
    EXPECT_TRUE(parseProvider("Google", p));
    EXPECT_EQ(p, Provider::google);
    EXPECT_FALSE(parseProvider("yahoo", p));
    EXPECT_EQ(p, Provider::none);
}

TEST(CodeGrant, AuthorizationAddressCarriesTheS256ChallengeAndState) {
    Settings s;
    s.provider = Provider::google;
    s.client = "client 1";
    const CodeGrant g = prepareCodeGrant(s, endpointsOf(s), "http://127.0.0.1:4711/");
    ASSERT_FALSE(g.authorizeUrl.empty());
    const std::string query = g.authorizeUrl.substr(g.authorizeUrl.find('?') + 1);
    EXPECT_EQ(g.authorizeUrl.rfind("https://accounts.google.com/o/oauth2/v2/auth?", 0), 0u);
    EXPECT_EQ(queryValue(query, "code_challenge"), s256Challenge(g.verifier));
    EXPECT_EQ(queryValue(query, "code_challenge_method"), "S256");
    EXPECT_EQ(queryValue(query, "state"), g.state);
    EXPECT_EQ(queryValue(query, "redirect_uri"), "http://127.0.0.1:4711/");
    EXPECT_EQ(queryValue(query, "client_id"), "client 1");
    EXPECT_EQ(queryValue(query, "response_type"), "code");
    EXPECT_EQ(queryValue(query, "access_type"), "offline");
    EXPECT_FALSE(queryValue(query, "code_verifier").has_value()); // the verifier never leaves the program here
    EXPECT_NE(prepareCodeGrant(s, endpointsOf(s), "x").state, g.state);
}

} // namespace
} // namespace quillbox::oauth
