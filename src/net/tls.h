// TLS over a byte stream, with the server's certificate checked: the system's trust store (or a CA file
// in its place), the validity dates, the host name, or a pinned SHA-256 fingerprint instead of all three.
// This front owns the sequence and the verdicts (tls.cpp); each TLS library supplies the handshake, the
// certificate's bytes and its chain and name verdict (tls_library.h): OpenSSL (tls_openssl.cpp), SChannel
// through SSPI on Win32 (tls_schannel.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace quillbox {

using Fingerprint = std::array<std::uint8_t, 32>;

// The TLS library's set-up for a CA file (or the system's store), made ahead on a thread of its own.
struct PreparedTls;

struct TlsPolicy {
    std::string host;               // the server as the user named it: a DNS name or a dotted IPv4 address
    std::string caFile;             // a PEM file trusted in place of the system's store; empty: the store
    std::optional<Fingerprint> pin; // set: exactly this certificate is accepted, whatever its issuer and name
    std::shared_ptr<PreparedTls> prepared{}; // from prepareTls(caFile), or null: the set-up is made at the start
};

// Begins the set-up that a handshake under caFile needs (the library's context, the CA file or the system's
// store loaded) on a thread of its own, so it is ready when the connect is done; null where the platform
// has nothing worth preparing. Its failures (an unreadable CA file) are told by the startTls that uses it.
std::shared_ptr<PreparedTls> prepareTls(const std::string& caFile);

enum class TlsFailure {
    none,
    handshake, // the handshake failed (protocol, version below TLS 1.2, broken records, the peer closed)
    silent,    // the handshake did not finish within the time limit
    calledOff, // the user called the handshake's wait off (the connection's wait hook)
    untrusted, // the chain leads to no trusted root (self-signed, unknown issuer, a bad signature)
    expired,   // the certificate (or one of its chain) is outside its validity dates
    wrongName, // the certificate is not for the host named
    wrongPin,  // a fingerprint is pinned and this certificate has another
    caFile     // the CA file cannot be read or holds no certificate
};

struct TlsOutcome {
    TlsFailure failure = TlsFailure::handshake;
    std::string fingerprint; // the server certificate's SHA-256 as fingerprintText; empty when none came
    std::string detail;      // the TLS library's own words, for the log; may be empty
};

// Runs a client handshake over lower (connected, nothing read from it since the peer's last reply),
// bounded as a whole by timeoutMs, and checks the certificate as policy says, with TLS 1.2 at least.
// Gives the encrypted stream, which owns lower, with outcome.failure none; or null, lower released, and
// outcome saying why. No application byte is sent before the check has passed.
std::unique_ptr<ByteStream> startTls(std::unique_ptr<ByteStream> lower, const TlsPolicy& policy, int timeoutMs,
                                     TlsOutcome& outcome);

// The 32 bytes as 64 upper-case hex digits, a colon between pairs (AB:CD:...).
std::string fingerprintText(const Fingerprint& fingerprint);
// 64 hex digits, any case, with any colons or spaces between pairs (or none), after an optional
// "SHA256 Fingerprint=" (any case) as openssl prints it; nothing else.
std::optional<Fingerprint> parseFingerprint(std::string_view text);

} // namespace quillbox
