#include "oauth/token_store.h"

#include "support/safe_file.h"
#include "support/clock.h"
#include "support/log.h"

namespace quillbox::oauth {

namespace {

// A token holds no line break or space in any provider's form; one that does is not stored, so the file
// cannot be made to say something else.
bool storable(const std::string& value) { return value.find_first_of(" \t\r\n") == std::string::npos; }

constexpr std::int64_t refreshMargin = 60; // an access token that ends within a minute is refreshed first

} // namespace

std::optional<Tokens> loadTokens(const std::string& path) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return std::nullopt;
    Tokens tokens;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "refresh_token") tokens.refresh = value;
        else if (key == "access_token") tokens.access = value;
        else if (key == "expires_at" && !value.empty() && value.size() < 19 &&
                 value.find_first_not_of("0123456789") == std::string::npos) {
            tokens.expiresAt = std::stoll(value);
        }
    }
    if (tokens.refresh.empty()) return std::nullopt;
    return tokens;
}

bool saveTokens(const std::string& path, const Tokens& tokens, std::string& why) {
    if (!storable(tokens.access) || !storable(tokens.refresh)) {
        why = "a token holds a space or a line break";
        return false;
    }
    std::string text =
        "; Quillbox's OAuth2 tokens: written by quillbox --authorize and the program. Keep it private.\n";
    text += "refresh_token " + tokens.refresh + "\n";
    text += "access_token " + tokens.access + "\n";
    text += "expires_at " + std::to_string(tokens.expiresAt) + "\n";
    return replaceWholeFile(path, text, why);
}

AccessToken validAccessToken(const Settings& settings, const std::string& path, const HttpOptions& http,
                             std::int64_t nowSeconds) {
    AccessToken out;
    const std::optional<Tokens> stored = loadTokens(path);
    if (!stored) {
        out.status = AccessStatus::notAuthorized;
        out.error = "no tokens in " + path;
        return out;
    }
    if (!stored->access.empty() && stored->expiresAt - refreshMargin > nowSeconds) {
        out.status = AccessStatus::ready;
        out.token = stored->access;
        return out;
    }
    const TokenReply reply = refreshTokens(settings, endpointsOf(settings), stored->refresh, http);
    switch (reply.status) {
    case TokenStatus::granted: break;
    case TokenStatus::calledOff: out.status = AccessStatus::calledOff; return out;
    case TokenStatus::refused:
    case TokenStatus::denied:
    case TokenStatus::expired:
        out.status = AccessStatus::refused;
        out.error = reply.error;
        return out;
    default:
        out.status = AccessStatus::failed;
        out.error = reply.error;
        return out;
    }
    std::string why;
    if (!saveTokens(path, reply.tokens, why)) {
        // A rotated refresh token that cannot be kept is lost with the next start: say so, go on with
        // this login.
        writeLog(logStamp(), "ERROR!  OAuth2 tokens could not be stored: " + why);
    }
    out.status = AccessStatus::ready;
    out.token = reply.tokens.access;
    return out;
}

} // namespace quillbox::oauth
