#include "net/tls.h"

#include <algorithm>

#include "net/tls_library.h"
#include "support/clock.h"
#include "support/digest.h"
#include "support/text.h"

namespace quillbox {

std::unique_ptr<ByteStream> startTls(std::unique_ptr<ByteStream> lower, const TlsPolicy& policy, int timeoutMs,
                                     TlsOutcome& outcome) {
    outcome = TlsOutcome{};
    std::unique_ptr<TlsLibraryStream> stream = makeTlsLibraryStream(std::move(lower));
    const Deadline deadline = millisNow() + (timeoutMs < 1 ? 1 : timeoutMs);
    // The handshake runs to its end whatever the certificate, so that a refused one's fingerprint can be
    // shown; nothing of the application's is sent before the verdict below.
    if (!stream->setUp(policy, outcome) || !stream->handshake(deadline, outcome)) return nullptr;
    const std::string certificate = stream->peerCertificate();
    if (certificate.empty()) {
        outcome.failure = TlsFailure::handshake;
        outcome.detail = "no certificate";
        return nullptr;
    }
    // The hash of the certificate's own bytes, the same on every library (and as openssl x509 prints it).
    const Fingerprint fingerprint = sha256(certificate);
    outcome.fingerprint = fingerprintText(fingerprint);
    if (policy.pin) {
        // A pin stands in for issuer, name and dates alike.
        outcome.failure = *policy.pin == fingerprint ? TlsFailure::none : TlsFailure::wrongPin;
        if (outcome.failure != TlsFailure::none) return nullptr;
        return stream;
    }
    outcome.failure = stream->judgeChainAndName(policy, outcome.detail);
    if (outcome.failure != TlsFailure::none) return nullptr;
    return stream;
}

std::string fingerprintText(const Fingerprint& fingerprint) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : fingerprint) {
        if (!text.empty()) text += ':';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::optional<Fingerprint> parseFingerprint(std::string_view text) {
    // As openssl x509 -fingerprint -sha256 prints it, its label included.
    constexpr std::string_view label = "sha256 fingerprint=";
    if (text.size() >= label.size() && std::equal(label.begin(), label.end(), text.begin(), [](char l, char c) {
            return l == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        })) {
        text.remove_prefix(label.size());
    }
    Fingerprint fingerprint{};
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ':' || c == ' ') {
            // Separators stand between pairs only: one inside a pair means digits were lost or added.
            if (digits % 2 != 0 || digits == 0 || digits == 64) return std::nullopt;
            continue;
        }
        const int value = hexDigitValue(c);
        if (value < 0 || digits == 64) return std::nullopt;
        auto& byte = fingerprint[digits / 2];
        byte = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    if (digits != 64) return std::nullopt;
    return fingerprint;
}

} // namespace quillbox
