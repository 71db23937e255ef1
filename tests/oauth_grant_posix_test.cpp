// The grants against the tests' authorization server over TLS: the device grant's outcomes, the code
// grant by the loopback redirect and by the pasted address, the refresh of a stored token, and what the
// HTTPS layer does with an untrusted certificate, a silent server and Escape.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/oauth_server_posix.h"
#include "oauth/form.h"
#include "oauth/grant.h"
#include "oauth/loopback.h"
#include "oauth/token_store.h"
#include "support/clock.h"
#include "support/log.h"

namespace quillbox::oauth {
namespace {

namespace fs = std::filesystem;
using test::OAuthServer;

OAuthServer& server() {
    static OAuthServer instance;
    return instance;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A folder of the test's own, the log in it.
class OAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server().ok()) << "the test server did not start";
        char tmpl[] = "/tmp/qb-oauth-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        openLog(ShortText(dir_ + "/quillbox.log"), ShortText());
        http_.caFile = server().caFile();
        http_.timeoutMs = 5000;
    }
    void TearDown() override {
        waitForLogEntries(2000);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Settings customSettings(const std::string& client) const {
        Settings s;
        s.provider = Provider::custom;
        s.client = client;
        s.device = server().url("/device");
        s.authorize = server().url("/authorize");
        s.token = server().url("/token");
        s.scope = "mail offline_access";
        return s;
    }
    std::string log() {
        waitForLogEntries(2000);
        return readAll(dir_ + "/quillbox.log");
    }
    std::string tokenFile() const { return dir_ + "/quillbox.tok"; }
    bool introspectActive(const std::string& accessToken) {
        const HttpResult r = httpPostForm(server().url("/introspect"), formOf({{"token", accessToken}}), http_);
        return r.status == HttpStatus::answered && r.body.find("\"active\": true") != std::string::npos;
    }

    std::string dir_;
    HttpOptions http_;
};

bool sleepFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

TEST_F(OAuthTest, DeviceGrantPendingSlowDownThenTokensStored) {
    const Settings s = customSettings("device-ok");
    const Endpoints e = endpointsOf(s);
    const DeviceStart start = startDeviceGrant(s, e, http_);
    ASSERT_EQ(start.status, TokenStatus::granted) << start.error;
    EXPECT_EQ(start.code.userCode, "QBX-4417");
    EXPECT_EQ(start.code.verificationUri, "https://127.0.0.1/devicelogin");
    EXPECT_EQ(start.code.intervalS, 1);

    const std::string before = server().command("stats");
    const auto began = std::chrono::steady_clock::now();
    const TokenReply reply = awaitDeviceGrant(s, e, start.code, http_, sleepFor);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(reply.status, TokenStatus::granted) << reply.error;
    // pending after 1 s, slow_down after 1 s more, then 6 s: three polls, none too early
    EXPECT_GE(tookMs, 7500);
    const std::string stats = server().command("stats");
    EXPECT_NE(stats.find("\"too_fast\": 0"), std::string::npos) << stats;
    EXPECT_NE(before, stats);

    std::string why;
    ASSERT_TRUE(saveTokens(tokenFile(), reply.tokens, why)) << why;
    const AccessToken access = validAccessToken(s, tokenFile(), http_, unixNow());
    ASSERT_EQ(access.status, AccessStatus::ready);
    EXPECT_EQ(access.token, reply.tokens.access); // fresh: no refresh
    EXPECT_TRUE(introspectActive(access.token));
    EXPECT_FALSE(introspectActive("at-made-up"));
}

TEST_F(OAuthTest, DeviceGrantDenialAndExpiry) {
    const struct {
        const char* client;
        TokenStatus status;
        const char* logged;
    } cases[] = {
        {"device-deny", TokenStatus::denied, "access_denied (The user declined)"},
        {"device-expire", TokenStatus::expired, "expired_token"},
    };
    for (const auto& c : cases) {
        const Settings s = customSettings(c.client);
        const DeviceStart start = startDeviceGrant(s, endpointsOf(s), http_);
        ASSERT_EQ(start.status, TokenStatus::granted) << start.error;
        const TokenReply reply = awaitDeviceGrant(s, endpointsOf(s), start.code, http_, sleepFor);
        EXPECT_EQ(reply.status, c.status) << c.client;
        EXPECT_TRUE(reply.tokens.access.empty());
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

TEST_F(OAuthTest, DeviceGrantEscapeEndsTheWait) {
    const Settings s = customSettings("device-ok");
    const DeviceStart start = startDeviceGrant(s, endpointsOf(s), http_);
    ASSERT_EQ(start.status, TokenStatus::granted);
    int waits = 0;
    const TokenReply reply = awaitDeviceGrant(s, endpointsOf(s), start.code, http_, [&](int ms) {
        ++waits;
        return waits < 2 && sleepFor(ms); // Escape during the second wait
    });
    EXPECT_EQ(reply.status, TokenStatus::calledOff);
    EXPECT_EQ(waits, 2);
}

TEST_F(OAuthTest, DeviceGrantOfAnUnknownClientIsRefused) {
    const Settings s = customSettings("someone-else");
    const DeviceStart start = startDeviceGrant(s, endpointsOf(s), http_);
    EXPECT_EQ(start.status, TokenStatus::refused);
    EXPECT_EQ(start.error, "invalid_client");
    EXPECT_NE(log().find("OAuth2 device authorization: invalid_client (unknown client)"), std::string::npos);
}

// The browser's part: one GET of the redirect address, the page it gets back.
std::string browserGet(const std::string& address) {
    // "http://127.0.0.1:PORT/?..."
    const std::size_t portAt = address.find(':', 7) + 1;
    const std::size_t pathAt = address.find('/', portAt);
    const int port = std::stoi(address.substr(portAt, pathAt - portAt));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "GET " + address.substr(pathAt) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string page;
    char chunk[1024];
    ssize_t n = 0;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) page.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return page;
}

TEST_F(OAuthTest, CodeGrantByTheLoopbackRedirect) {
    Settings s = customSettings("code-client");
    s.device.clear();
    s.secret = "client-secret-77";
    const Endpoints e = endpointsOf(s);
    LoopbackListener listener;
    ASSERT_TRUE(listener.open());
    EXPECT_NE(listener.port(), 0);
    const CodeGrant grant = prepareCodeGrant(s, e, listener.redirectUri());
    const std::string redirect = server().command("approve " + grant.authorizeUrl);
    ASSERT_EQ(redirect.rfind(listener.redirectUri() + "?", 0), 0u) << redirect;

    std::string page;
    std::thread browser([&] { page = browserGet(redirect); });
    std::optional<std::string> target;
    for (int i = 0; i < 50 && !target; ++i) target = listener.next(100);
    ASSERT_TRUE(target.has_value());
    const RedirectReading reading = readRedirect(*target, grant.state);
    ASSERT_EQ(reading.status, RedirectStatus::code);
    listener.answer("Quillbox is authorized.");
    browser.join();
    EXPECT_NE(page.find("200 OK"), std::string::npos);
    EXPECT_NE(page.find("Quillbox is authorized."), std::string::npos);

    const TokenReply reply = exchangeCode(s, e, grant, reading.code, http_);
    ASSERT_EQ(reply.status, TokenStatus::granted) << reply.error << " " << reply.description;
    EXPECT_FALSE(reply.tokens.refresh.empty());
    EXPECT_TRUE(introspectActive(reply.tokens.access));
    const std::string stats = server().command("stats");
    EXPECT_NE(stats.find("\"client_secret\": \"client-secret-77\""), std::string::npos) << stats;
    // a code is good once
    EXPECT_EQ(exchangeCode(s, e, grant, reading.code, http_).status, TokenStatus::refused);
}

TEST_F(OAuthTest, CodeGrantByThePastedAddress) {
    Settings s = customSettings("code-client");
    s.device.clear();
    const Endpoints e = endpointsOf(s);
    const CodeGrant grant = prepareCodeGrant(s, e, "http://127.0.0.1:9/");
    const std::string redirect = server().command("approve " + grant.authorizeUrl);
    // another request's state: refused before anything is sent
    const CodeGrant other = prepareCodeGrant(s, e, "http://127.0.0.1:9/");
    EXPECT_EQ(readRedirect(redirect, other.state).status, RedirectStatus::stateMismatch);

    const RedirectReading reading = readRedirect(redirect, grant.state);
    ASSERT_EQ(reading.status, RedirectStatus::code) << redirect;
    // the code with another request's verifier fails PKCE's check
    CodeGrant forged = grant;
    forged.verifier = other.verifier;
    const TokenReply refused = exchangeCode(s, e, forged, reading.code, http_);
    EXPECT_EQ(refused.status, TokenStatus::refused);
    EXPECT_EQ(refused.description, "PKCE verification failed");

    const std::string again = server().command("approve " + grant.authorizeUrl);
    const RedirectReading second = readRedirect(again, grant.state);
    ASSERT_EQ(second.status, RedirectStatus::code);
    EXPECT_EQ(exchangeCode(s, e, grant, second.code, http_).status, TokenStatus::granted);

    const std::string denied = server().command("deny " + grant.authorizeUrl);
    const RedirectReading no = readRedirect(denied, grant.state);
    EXPECT_EQ(no.status, RedirectStatus::error);
    EXPECT_EQ(no.error, "access_denied");
}

TEST_F(OAuthTest, RefreshWhenTheAccessTokenEndsWithinAMinute) {
    const Settings s = customSettings("refresh-client");
    ASSERT_EQ(server().command("rotate on"), "ok");
    ASSERT_EQ(server().command("refresh rt-old-1"), "ok");
    std::string why;
    const std::int64_t now = unixNow();
    ASSERT_TRUE(saveTokens(tokenFile(), {"at-stale", "rt-old-1", now + 59}, why)) << why;

    const AccessToken access = validAccessToken(s, tokenFile(), http_, now);
    ASSERT_EQ(access.status, AccessStatus::ready) << access.error;
    EXPECT_NE(access.token, "at-stale");
    EXPECT_TRUE(introspectActive(access.token));
    const auto stored = loadTokens(tokenFile());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->access, access.token);
    EXPECT_NE(stored->refresh, "rt-old-1"); // rotated, and the new one kept
    EXPECT_GE(stored->expiresAt, now + 3500);

    // the stored token is good for an hour: no refresh, the same token
    const std::string before = server().command("stats");
    const AccessToken again = validAccessToken(s, tokenFile(), http_, now);
    EXPECT_EQ(again.token, access.token);
    EXPECT_EQ(server().command("stats"), before);

    // the kept refresh token works; the old one was retired by the rotation
    ASSERT_TRUE(saveTokens(tokenFile(), {"", stored->refresh, 0}, why));
    EXPECT_EQ(validAccessToken(s, tokenFile(), http_, now).status, AccessStatus::ready);
    ASSERT_TRUE(saveTokens(tokenFile(), {"", "rt-old-1", 0}, why));
    EXPECT_EQ(validAccessToken(s, tokenFile(), http_, now).status, AccessStatus::refused);
}

TEST_F(OAuthTest, RefreshWithoutRotationKeepsTheRefreshToken) {
    const Settings s = customSettings("refresh-client");
    ASSERT_EQ(server().command("rotate off"), "ok");
    ASSERT_EQ(server().command("refresh rt-steady"), "ok");
    std::string why;
    ASSERT_TRUE(saveTokens(tokenFile(), {"at-old", "rt-steady", 1}, why));
    const AccessToken access = validAccessToken(s, tokenFile(), http_, unixNow());
    ASSERT_EQ(access.status, AccessStatus::ready);
    EXPECT_EQ(loadTokens(tokenFile())->refresh, "rt-steady");
    ASSERT_EQ(server().command("rotate on"), "ok");
}

TEST_F(OAuthTest, RefusedRefreshIsReportedAndNothingSecretIsLogged) {
    Settings s = customSettings("refresh-client");
    s.secret = "client-secret-99";
    std::string why;
    ASSERT_TRUE(saveTokens(tokenFile(), {"at-secret-old", "rt-revoked", 1}, why));
    const std::string fileBefore = readAll(tokenFile());
    const AccessToken access = validAccessToken(s, tokenFile(), http_, unixNow());
    EXPECT_EQ(access.status, AccessStatus::refused);
    EXPECT_EQ(access.error, "invalid_grant");
    EXPECT_TRUE(access.token.empty());
    EXPECT_EQ(readAll(tokenFile()), fileBefore); // nothing to keep from a refusal

    EXPECT_EQ(validAccessToken(s, dir_ + "/none.tok", http_, unixNow()).status, AccessStatus::notAuthorized);

    const std::string logged = log();
    EXPECT_NE(logged.find("OAuth2 refresh: invalid_grant (AADSTS70000: The refresh token has been revoked)"),
              std::string::npos)
        << logged;
    for (const char* secret : {"rt-revoked", "at-secret-old", "client-secret-99"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

TEST_F(OAuthTest, UntrustedCertificateAndClosedPortFail) {
    const Settings s = customSettings("refresh-client");
    HttpOptions systemStore = http_;
    systemStore.caFile.clear(); // the test CA is not in the system's store
    HttpResult r = httpPostForm(s.token, "grant_type=refresh_token", systemStore);
    EXPECT_EQ(r.status, HttpStatus::failed);
    EXPECT_NE(r.error, "");

    std::uint16_t port = 0;
    const auto closed = loopback::listenOnLoopback(port);
    loopback::closeHandle(closed); // nothing listens there now
    r = httpPostForm("https://127.0.0.1:" + std::to_string(port) + "/token", "a=b", http_);
    EXPECT_EQ(r.status, HttpStatus::failed);

    r = httpPostForm("http://127.0.0.1:" + std::to_string(server().port()) + "/token", "a=b", http_);
    EXPECT_EQ(r.status, HttpStatus::failed); // plain http is never spoken
}

TEST_F(OAuthTest, SilentServerEndsAtTheTimeOrWhenCalledOff) {
    LoopbackListener silent; // accepts connections into its backlog and never answers
    ASSERT_TRUE(silent.open());
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/token";

    HttpOptions bounded = http_;
    bounded.timeoutMs = 700;
    std::int64_t began = millisNow();
    HttpResult r = httpPostForm(url, "a=b", bounded);
    EXPECT_EQ(r.status, HttpStatus::failed);
    EXPECT_GE(millisNow() - began, 600);
    EXPECT_LT(millisNow() - began, 3000);

    HttpOptions escape = http_;
    escape.timeoutMs = 30000;
    began = millisNow();
    int asked = 0;
    escape.calledOff = [&] { return ++asked, millisNow() - began > 300; };
    r = httpPostForm(url, "a=b", escape);
    EXPECT_EQ(r.status, HttpStatus::calledOff);
    EXPECT_LT(millisNow() - began, 300 + 250);
    EXPECT_GE(asked, 3); // asked at least every 100 ms
}

} // namespace
} // namespace quillbox::oauth
