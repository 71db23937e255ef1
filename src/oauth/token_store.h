// The stored tokens ("quillbox.tok" beside quillbox.cfg) and the one call the login needs: a valid
// access token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "oauth/grant.h"
#include "oauth/http.h"
#include "oauth/settings.h"

namespace quillbox::oauth {

// Relative to the current directory, as quillbox.cfg is.
constexpr const char* tokenFileName = "quillbox.tok";

// The file's tokens; nullopt when there is no file, it is a symbolic link, or it holds no refresh token.
std::optional<Tokens> loadTokens(const std::string& path);
// Writes the tokens to a new owner-only file (0600; owner-only access list on Win32) and renames it over
// the old, so a reader sees the old file or the new one, never a part. False, with the system's words in
// why, when that fails; the old file then stays as it was.
bool saveTokens(const std::string& path, const Tokens& tokens, std::string& why);

enum class AccessStatus {
    ready,         // token is valid for at least a minute more
    notAuthorized, // no stored tokens: run quillbox --authorize
    refused,       // the provider refused the refresh token: run quillbox --authorize again
    failed,        // the refresh could not be done (network, TLS, the server, the file): try later
    calledOff,     // Escape during the refresh
};

struct AccessToken {
    AccessStatus status = AccessStatus::failed;
    std::string token; // the access token when ready; never to be logged or shown
    std::string error; // the OAuth error code or the system's words, for the log
};

// The stored access token when it is valid for more than a minute after nowSeconds; otherwise a refresh
// first, whose tokens (a rotated refresh token included) are stored before the access token is given.
AccessToken validAccessToken(const Settings& settings, const std::string& path, const HttpOptions& http,
                             std::int64_t nowSeconds);

} // namespace quillbox::oauth
