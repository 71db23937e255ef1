// OAuth2's grants: the device authorization grant (RFC 8628), the authorization code grant with PKCE for
// a native program (RFC 7636, RFC 8252) and the refresh of a token (RFC 6749 section 6). Each exchange
// is one HTTPS POST; the outcomes are values, and the server's error code and description are logged
// (never a token, code or secret).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "oauth/http.h"
#include "oauth/settings.h"

namespace quillbox::oauth {

struct Tokens {
    std::string access;
    std::string refresh;
    std::int64_t expiresAt = 0; // seconds since 1970 (UTC) when the access token ends; 0 when unknown
};

enum class TokenStatus {
    granted,   // tokens holds the reply's tokens
    pending,   // device grant: the user has not finished yet
    slowDown,  // device grant: poll less often (5 s more)
    denied,    // the user declined (access_denied)
    expired,   // the device code or the authorization ran out
    refused,   // the server refused the grant (invalid_grant and the like): authorize again
    failed,    // no usable reply: the network, TLS, an HTTP or JSON fault, an unknown error
    calledOff, // Escape
};

struct TokenReply {
    TokenStatus status = TokenStatus::failed;
    Tokens tokens;
    std::string error;       // the OAuth error code, or the HTTP library's words
    std::string description; // the server's error_description, when it gave one
};

// The seconds since 1970 now (UTC), by the system's clock; tokens' ends are told in it.
std::int64_t unixNow();

// Reads a token endpoint's reply (RFC 6749 sections 5.1 and 5.2; RFC 8628 section 3.5). The access
// token's end is nowSeconds plus expires_in; a reply without a refresh token leaves it empty.
TokenReply readTokenReply(const HttpResult& reply, std::int64_t nowSeconds);

// ---- device grant

struct DeviceCode {
    std::string deviceCode;              // sent back with each poll; never shown
    std::string userCode;                // shown: the user types it at verificationUri
    std::string verificationUri;         // shown
    std::string verificationUriComplete; // with the code in it, when the server offers one
    int expiresInS = 900;
    int intervalS = 5;
};

struct DeviceStart {
    TokenStatus status = TokenStatus::failed; // granted here means started: code is filled
    DeviceCode code;
    std::string error;
    std::string description;
};

// Asks the device authorization endpoint for a user code.
DeviceStart startDeviceGrant(const Settings& settings, const Endpoints& endpoints, const HttpOptions& http);

// Polls the token endpoint at the code's interval (5 s more after each slow_down) until the user has
// signed in (granted), declined (denied), the code ran out (expired: the server said so, or expiresInS
// passed), another error came (refused, failed), or wait said stop (calledOff). wait(ms) waits that long
// and gives false when the user called the wait off.
TokenReply awaitDeviceGrant(const Settings& settings, const Endpoints& endpoints, const DeviceCode& code,
                            const HttpOptions& http, const std::function<bool(int ms)>& wait);

// ---- authorization code grant

struct CodeGrant {
    std::string verifier;     // kept, never shown; sent with the code
    std::string state;        // must come back with the code
    std::string redirectUri;  // the loopback listener's address
    std::string authorizeUrl; // the address the user opens
};

// A new verifier and state, and the authorization address with the S256 challenge. Empty authorizeUrl
// when the system gives no random bytes.
CodeGrant prepareCodeGrant(const Settings& settings, const Endpoints& endpoints, const std::string& redirectUri);

enum class RedirectStatus {
    code,          // code holds the authorization code
    stateMismatch, // a code or error with another state (or none): not this program's request
    error,         // the provider sent an error (access_denied, ...): error and description
    noCode,        // neither a code nor an error: not a redirect (a browser's favicon request, a typo)
};

struct RedirectReading {
    RedirectStatus status = RedirectStatus::noCode;
    std::string code;
    std::string error;
    std::string description;
};

// Reads the address the browser ended on, or a request target of the loopback listener ("/?code=..."):
// the query (or the fragment when there is no query) is searched for code, state and error.
RedirectReading readRedirect(std::string_view address, const std::string& expectedState);

// Trades the code for tokens (with the verifier, the redirect address and the secret when there is one).
TokenReply exchangeCode(const Settings& settings, const Endpoints& endpoints, const CodeGrant& grant,
                        const std::string& code, const HttpOptions& http);

// ---- refresh

// A new access token for a refresh token. The reply's refresh token, when it sends one, replaces the
// old (rotation); otherwise the old one is kept in the reply's tokens.
TokenReply refreshTokens(const Settings& settings, const Endpoints& endpoints, const std::string& refreshToken,
                         const HttpOptions& http);

} // namespace quillbox::oauth
