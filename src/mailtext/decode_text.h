// The small pieces that the header, MIME and HTML decoding share: letters and digits of ASCII, bytes to
// Unicode by a charset (or as they stand), and Unicode to screen text. Internal to mailtext.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::detail {

inline bool isHexDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}
inline char32_t lowerAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
inline bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiAlnum(char32_t c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }
inline bool isCharBlank(char c) { return c == ' ' || c == '\t'; }

inline void skipBlanks(std::string_view text, std::size_t& i) {
    while (i < text.size() && isCharBlank(text[i])) ++i;
}

std::string lowerText(std::string_view text);

inline char32_t unit(char c) { return static_cast<unsigned char>(c); }
inline char32_t unit(char32_t c) { return c; }

// Where the lower-case ASCII needle starts in text at from or later, ignoring case; npos when nowhere.
template <class Text>
std::size_t findCaseless(const Text& text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lowerAscii(unit(text[i + k])) == unit(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Bytes with no declared charset are code page 437: each becomes the code point of its glyph, so that
// it comes back as the same byte. Line ends and tabs stay what they are, and the bytes a console acts
// on become control characters, which the screen form turns into '?'.
void appendAsTheyStand(std::u32string& out, std::string_view bytes);

// Bytes in no declared charset, or in one the platform does not know: UTF-8 when they are well-formed
// UTF-8 (a sequence cut at their end allowed), else as they stand.
void appendUndeclared(std::u32string& out, std::string_view bytes);

// Bytes in a charset (empty: none declared) as Unicode.
std::u32string toUnicode(std::string_view bytes, std::string_view charset);

// One line of screen text; a tab is a blank.
std::string screenText(std::u32string_view text);

} // namespace quillbox::detail
