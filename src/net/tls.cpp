#include "net/tls.h"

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
    const bool colons = text.size() == 32 * 3 - 1;
    if (!colons && text.size() != 64) return std::nullopt;
    Fingerprint fingerprint{};
    const std::size_t step = colons ? 3 : 2;
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        const std::size_t at = i * step;
        if (colons && i > 0 && text[at - 1] != ':') return std::nullopt;
        int high = hexValue(text[at]);
        int low = hexValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        fingerprint[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return fingerprint;
}

} // namespace quillbox
