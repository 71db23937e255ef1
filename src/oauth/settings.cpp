#include "oauth/settings.h"

#include <cctype>

namespace quillbox::oauth {

namespace {

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

Settings& settings() {
    static Settings instance;
    return instance;
}

bool parseProvider(std::string_view word, Provider& provider) {
    static const struct {
        const char* word;
        Provider provider;
    } known[] = {{"microsoft", Provider::microsoft}, {"google", Provider::google}, {"custom", Provider::custom}};
    for (const auto& k : known) {
        if (sameWord(word, k.word)) {
            provider = k.provider;
            return true;
        }
    }
    provider = Provider::none;
    return false;
}

Endpoints endpointsOf(const Settings& s) {
    Endpoints e;
    switch (s.provider) {
    case Provider::microsoft:
        e.device = "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
        e.authorize = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
        e.token = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
        e.scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
        break;
    case Provider::google:
        e.authorize = "https://accounts.google.com/o/oauth2/v2/auth";
        e.token = "https://oauth2.googleapis.com/token";
        e.scope = "https://mail.google.com/";
        break;
    case Provider::custom:
        e.device = s.device;
        e.authorize = s.authorize;
        e.token = s.token;
        break;
    case Provider::none: break;
    }
    if (!s.scope.empty()) e.scope = s.scope;
    return e;
}

std::string missingSetting(const Settings& s) {
    if (s.provider == Provider::none) return "popoauth (microsoft, google or custom) is not set in QUILLBOX.CFG.";
    if (s.client.empty()) return "popoauthclient (the client id you registered) is not set in QUILLBOX.CFG.";
    const Endpoints e = endpointsOf(s);
    if (e.token.empty()) return "popoauthtoken (the token endpoint) is not set in QUILLBOX.CFG.";
    if (e.device.empty() && e.authorize.empty()) {
        return "popoauthdevice or popoauthauthorize is not set in QUILLBOX.CFG.";
    }
    return {};
}

} // namespace quillbox::oauth
