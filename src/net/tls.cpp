#include "net/tls.h"

#include <algorithm>

namespace quillbox {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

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
        const int value = hexValue(c);
        if (value < 0 || digits == 64) return std::nullopt;
        auto& byte = fingerprint[digits / 2];
        byte = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    if (digits != 64) return std::nullopt;
    return fingerprint;
}

} // namespace quillbox
