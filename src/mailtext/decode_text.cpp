#include "mailtext/decode_text.h"

#include <cstdint>

#include "support/charset.h"
#include "support/cp437.h"
#include "support/cp437_text.h"

namespace quillbox::detail {

std::string lowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    return lower;
}

void appendAsTheyStand(std::u32string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        const bool control = byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13 || byte == 27;
        out += (byte >= 0x20 && byte < 0x7F) || control ? static_cast<char32_t>(byte) : cp437ToUnicode(byte);
    }
}

void appendUndeclared(std::u32string& out, std::string_view bytes) {
    // Block art is made of bytes that seldom form UTF-8: a lead byte among them is followed by another
    // lead byte or a letter far more often than by a continuation byte.
    if (isUtf8(bytes, true)) decodeUtf8(bytes, out);
    else appendAsTheyStand(out, bytes);
}

std::u32string toUnicode(std::string_view bytes, std::string_view charset) {
    std::u32string text;
    text.reserve(bytes.size());
    if (charset.empty() || !decodeCharset(charset, bytes, text)) appendUndeclared(text, bytes);
    return text;
}

std::string screenText(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) appendUnicodeAsCp437(out, cp == '\t' ? U' ' : cp);
    return out;
}

} // namespace quillbox::detail
