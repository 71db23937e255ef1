#include "oauth/grant.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "oauth/form.h"
#include "oauth/pkce.h"
#include "support/clock.h"
#include "support/log.h"

namespace quillbox::oauth {

namespace {

using json = nlohmann::json;

// A server's words for the log: control bytes as "?", so no reply can break or forge a log line.
std::string loggable(std::string_view text) {
    std::string out(text.substr(0, 200));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return out;
}

void logOAuthError(std::string_view step, std::string_view error, std::string_view description) {
    std::string line = "ERROR!  OAuth2 ";
    line += step;
    line += ": ";
    line += loggable(error);
    if (!description.empty()) {
        line += " (";
        line += loggable(description);
        line += ")";
    }
    writeLog(logStamp(), line);
}

std::string stringField(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A number that some servers send as text ("expires_in": "3599"); fallback when absent or unreadable.
long long numberField(const json& object, const char* name, long long fallback) {
    const auto it = object.find(name);
    if (it == object.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number()) return static_cast<long long>(it->get<double>());
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        if (text.empty() || text.size() > 12 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fallback;
        }
        return std::stoll(text);
    }
    return fallback;
}

json parseObject(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return json::object();
    return parsed;
}

TokenStatus statusOfError(std::string_view error) {
    if (error == "authorization_pending") return TokenStatus::pending;
    if (error == "slow_down") return TokenStatus::slowDown;
    if (error == "access_denied" || error == "authorization_declined") return TokenStatus::denied;
    if (error == "expired_token" || error == "code_expired") return TokenStatus::expired;
    if (error == "invalid_grant" || error == "invalid_client" || error == "unauthorized_client") {
        return TokenStatus::refused;
    }
    return TokenStatus::failed;
}

int millisOf(long long seconds) { return static_cast<int>(std::clamp<long long>(seconds, 0, 3600) * 1000); }

} // namespace

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TokenReply readTokenReply(const HttpResult& reply, std::int64_t nowSeconds) {
    TokenReply out;
    if (reply.status == HttpStatus::calledOff) {
        out.status = TokenStatus::calledOff;
        return out;
    }
    if (reply.status == HttpStatus::failed) {
        out.error = reply.error;
        return out;
    }
    const json body = parseObject(reply.body);
    out.error = stringField(body, "error");
    out.description = stringField(body, "error_description");
    if (!out.error.empty()) {
        out.status = statusOfError(out.error);
        return out;
    }
    if (reply.code != 200) {
        out.error = "HTTP " + std::to_string(reply.code);
        return out;
    }
    out.tokens.access = stringField(body, "access_token");
    if (out.tokens.access.empty()) {
        out.error = "no access_token in the reply";
        return out;
    }
    out.tokens.refresh = stringField(body, "refresh_token");
    const long long expiresIn = numberField(body, "expires_in", 3600);
    out.tokens.expiresAt = nowSeconds + std::max<long long>(expiresIn, 0);
    out.status = TokenStatus::granted;
    return out;
}

DeviceStart startDeviceGrant(const Settings& settings, const Endpoints& endpoints, const HttpOptions& http) {
    DeviceStart out;
    const HttpResult reply = httpPostForm(
        endpoints.device, formOf({{"client_id", settings.client}, {"scope", endpoints.scope}}), http);
    if (reply.status == HttpStatus::calledOff) {
        out.status = TokenStatus::calledOff;
        return out;
    }
    if (reply.status == HttpStatus::failed) {
        out.error = reply.error;
        logOAuthError("device authorization", out.error, {});
        return out;
    }
    const json body = parseObject(reply.body);
    out.error = stringField(body, "error");
    out.description = stringField(body, "error_description");
    out.code.deviceCode = stringField(body, "device_code");
    out.code.userCode = stringField(body, "user_code");
    out.code.verificationUri = stringField(body, "verification_uri");
    if (out.code.verificationUri.empty()) out.code.verificationUri = stringField(body, "verification_url");
    out.code.verificationUriComplete = stringField(body, "verification_uri_complete");
    out.code.expiresInS = static_cast<int>(std::clamp<long long>(numberField(body, "expires_in", 900), 1, 86400));
    out.code.intervalS = static_cast<int>(std::clamp<long long>(numberField(body, "interval", 5), 0, 600));
    if (out.error.empty() && (reply.code != 200 || out.code.deviceCode.empty() || out.code.userCode.empty() ||
                              out.code.verificationUri.empty())) {
        out.error = reply.code != 200 ? "HTTP " + std::to_string(reply.code) : "an incomplete device code reply";
    }
    if (!out.error.empty()) {
        out.status = statusOfError(out.error) == TokenStatus::refused ? TokenStatus::refused : TokenStatus::failed;
        logOAuthError("device authorization", out.error, out.description);
        return out;
    }
    out.status = TokenStatus::granted;
    return out;
}

TokenReply awaitDeviceGrant(const Settings& settings, const Endpoints& endpoints, const DeviceCode& code,
                            const HttpOptions& http, const std::function<bool(int ms)>& wait) {
    const std::int64_t deadline = millisNow() + static_cast<std::int64_t>(code.expiresInS) * 1000;
    int intervalMs = millisOf(code.intervalS);
    const std::string form = formOf({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                     {"device_code", code.deviceCode},
                                     {"client_id", settings.client},
                                     {"client_secret", settings.secret}});
    for (;;) {
        const std::int64_t left = deadline - millisNow();
        if (left <= 0) {
            TokenReply out;
            out.status = TokenStatus::expired;
            out.error = "expired_token";
            logOAuthError("device grant", out.error, "the code ran out before the sign-in");
            return out;
        }
        if (!wait(static_cast<int>(std::min<std::int64_t>(intervalMs, left)))) {
            TokenReply out;
            out.status = TokenStatus::calledOff;
            return out;
        }
        if (millisNow() >= deadline) continue; // the code ran out while we waited: said above
        const std::int64_t now = unixNow();
        TokenReply reply = readTokenReply(httpPostForm(endpoints.token, form, http), now);
        switch (reply.status) {
        case TokenStatus::pending: continue;
        case TokenStatus::slowDown: intervalMs += 5000; continue;
        case TokenStatus::granted:
        case TokenStatus::calledOff: return reply;
        default:
            logOAuthError("device grant", reply.error, reply.description);
            return reply;
        }
    }
}

CodeGrant prepareCodeGrant(const Settings& settings, const Endpoints& endpoints, const std::string& redirectUri) {
    CodeGrant grant;
    grant.verifier = randomToken(32);
    grant.state = randomToken(16);
    grant.redirectUri = redirectUri;
    if (grant.verifier.empty() || grant.state.empty()) return grant;
    const std::string challenge = s256Challenge(grant.verifier);
    // Google gives a refresh token only with offline access and, after the first time, only when the
    // consent is asked again.
    const bool google = settings.provider == Provider::google;
    grant.authorizeUrl = endpoints.authorize;
    grant.authorizeUrl += endpoints.authorize.find('?') == std::string::npos ? '?' : '&';
    grant.authorizeUrl += formOf({{"response_type", "code"},
                                  {"client_id", settings.client},
                                  {"redirect_uri", redirectUri},
                                  {"scope", endpoints.scope},
                                  {"state", grant.state},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"},
                                  {"access_type", google ? "offline" : ""},
                                  {"prompt", google ? "consent" : ""}});
    return grant;
}

RedirectReading readRedirect(std::string_view address, const std::string& expectedState) {
    RedirectReading out;
    std::string_view query;
    const std::size_t hash = address.find('#');
    const std::string_view beforeHash = address.substr(0, hash);
    const std::size_t question = beforeHash.find('?');
    if (question != std::string_view::npos) {
        query = beforeHash.substr(question + 1);
    } else if (hash != std::string_view::npos) {
        query = address.substr(hash + 1);
    }
    const auto code = queryValue(query, "code");
    const auto error = queryValue(query, "error");
    if (!code && !error) return out;
    const auto state = queryValue(query, "state");
    if (!state || *state != expectedState) {
        out.status = RedirectStatus::stateMismatch;
        return out;
    }
    if (error) {
        out.status = RedirectStatus::error;
        out.error = *error;
        out.description = queryValue(query, "error_description").value_or("");
        return out;
    }
    out.status = code->empty() ? RedirectStatus::noCode : RedirectStatus::code;
    out.code = *code;
    return out;
}

TokenReply exchangeCode(const Settings& settings, const Endpoints& endpoints, const CodeGrant& grant,
                        const std::string& code, const HttpOptions& http) {
    const std::int64_t now = unixNow();
    TokenReply reply = readTokenReply(httpPostForm(endpoints.token,
                                                   formOf({{"grant_type", "authorization_code"},
                                                           {"code", code},
                                                           {"redirect_uri", grant.redirectUri},
                                                           {"client_id", settings.client},
                                                           {"client_secret", settings.secret},
                                                           {"code_verifier", grant.verifier}}),
                                                   http),
                                      now);
    if (reply.status != TokenStatus::granted && reply.status != TokenStatus::calledOff) {
        logOAuthError("code grant", reply.error, reply.description);
    }
    return reply;
}

TokenReply refreshTokens(const Settings& settings, const Endpoints& endpoints, const std::string& refreshToken,
                         const HttpOptions& http) {
    const std::int64_t now = unixNow();
    TokenReply reply = readTokenReply(httpPostForm(endpoints.token,
                                                   formOf({{"grant_type", "refresh_token"},
                                                           {"refresh_token", refreshToken},
                                                           {"client_id", settings.client},
                                                           {"client_secret", settings.secret}}),
                                                   http),
                                      now);
    if (reply.status == TokenStatus::granted) {
        if (reply.tokens.refresh.empty()) reply.tokens.refresh = refreshToken;
    } else if (reply.status != TokenStatus::calledOff) {
        logOAuthError("refresh", reply.error, reply.description);
    }
    return reply;
}

} // namespace quillbox::oauth
