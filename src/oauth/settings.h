// The OAuth2 settings of quillbox.cfg and the endpoints they lead to. One instance for the run, filled by
// the settings loader, read by the authorization screen and the login.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::oauth {

enum class Provider {
    none,      // popoauth absent: no OAuth2
    microsoft, // Exchange Online and Outlook.com: the device grant
    google,    // Gmail: the authorization code grant with PKCE and a loopback redirect
    custom,    // the endpoints of the popoauth* keys
};

struct Settings {
    Provider provider = Provider::none;
    std::string client;    // popoauthclient: the client id the user registered
    std::string secret;    // popoauthsecret: where the provider wants one (Google's desktop clients)
    std::string device;    // popoauthdevice: device authorization endpoint (custom)
    std::string authorize; // popoauthauthorize: authorization endpoint (custom)
    std::string token;     // popoauthtoken: token endpoint (custom)
    std::string scope;     // popoauthscope: the scopes asked for; the provider's own when empty
    std::string caFile;    // popoauthcafile: CA certificates trusted for these endpoints instead of the system's
};

Settings& settings();

// True, with the provider, for a known value of popoauth (any case); false, with none, otherwise.
bool parseProvider(std::string_view word, Provider& provider);

struct Endpoints {
    std::string device;    // empty: no device grant; the code grant is used
    std::string authorize; // the address the user opens for the code grant
    std::string token;
    std::string scope;
};

// The endpoints of the provider: built in for microsoft and google (popoauthscope replaces the scope when
// given), the popoauth* keys for custom.
Endpoints endpointsOf(const Settings& settings);

// What keeps an authorization from starting, in the words of a screen line; empty when nothing does.
std::string missingSetting(const Settings& settings);

} // namespace quillbox::oauth
