// The settings of the configuration file, one instance for the run.
#pragma once

#include <cstdint>
#include <optional>

#include "net/tls.h"
#include "pop3/sasl.h"
#include "support/short_text.h"

namespace quillbox {

// How the connection to the server is secured.
enum class PopSecurity {
    automatic, // CAPA; STLS when the server offers it, plain POP3 when it does not
    starttls,  // STLS, or no login at all
    tls,       // TLS from the first byte (POP3S)
    none       // plain POP3, no CAPA
};

struct MailboxSettings {
    ShortText popserver;
    ShortText popname;
    ShortText poppass;
    std::int32_t timeout = 0; // seconds
    PopSecurity popsecurity = PopSecurity::automatic;
    std::uint16_t popport = 0;                   // 0: 995 with tls, 110 otherwise
    std::optional<Fingerprint> poptlsfingerprint; // a pinned server certificate
    ShortText popcafile;                         // PEM file trusted in place of the system's store
    bool pinMalformed = false;                   // a pin was given that is no fingerprint: nothing connects
    AuthChoice popauth = AuthChoice::automatic;  // how the login goes: the SASL list decides, or as named
    ShortText poppasscmd;                        // a command whose first output line is the secret
    bool poptoken = false;                       // the secret is an OAuth2 access token, not a password
};

// The program-wide instance, filled by loadSettings and the setup, read by every mailbox operation.
MailboxSettings& mailboxSettings();

// The port to connect to: popport, or the default of the security mode.
std::uint16_t serverPort(const MailboxSettings& settings);
// timeout as milliseconds for the waits on the server; a value below 1 s counts as 1 s.
int silenceLimitMs(const MailboxSettings& settings);

} // namespace quillbox
