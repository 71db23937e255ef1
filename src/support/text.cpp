#include "support/text.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace quillbox {

namespace {

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// True when all of first..last is one number in the given base that fits T.
template <typename T>
bool readWhole(const char* first, const char* last, T& out, int base) {
    const std::from_chars_result r = std::from_chars(first, last, out, base);
    return r.ec == std::errc() && r.ptr == last;
}

std::uint8_t upperByte(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

} // namespace

std::uint8_t visibleLength(const ShortText& text) {
    std::uint8_t count = static_cast<std::uint8_t>(text.length());
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '|') count = static_cast<std::uint8_t>(count - 3);
    }
    return count;
}

ShortText centreText(const ShortText& text) {
    int count = 40 - visibleLength(text) / 2;
    ShortText result;
    if (count > 0) result = ShortText(static_cast<std::size_t>(count), ' ');
    result += text;
    return result;
}

bool sameText(const ShortText& a, const ShortText& b) {
    if (a.length() != b.length()) return false;
    for (std::size_t i = 0; i < a.length(); ++i) {
        if (upperByte(a[i]) != upperByte(b[i])) return false;
    }
    return true;
}

ShortText trimLeft(const ShortText& text) {
    std::size_t start = 0;
    while (start < text.length() && text[start] == ' ') ++start;
    return text.sub(start);
}

ShortText trimRight(const ShortText& text) {
    std::size_t end = text.length();
    while (end > 0 && text[end - 1] == ' ') --end;
    ShortText result = text;
    result.truncate(end);
    return result;
}

ShortText trimText(const ShortText& text) { return trimRight(trimLeft(text)); }

ShortText splitToken(ShortText& text, char delimiter) {
    std::size_t at = text.view().find(delimiter);
    if (at == std::string_view::npos) {
        ShortText whole = text;
        text = ShortText();
        return whole;
    }
    ShortText token = text.sub(0, at);
    text.dropFront(at + 1);
    return token;
}

void replaceChar(ShortText& text, char oldChar, char newChar) {
    const auto from = static_cast<std::uint8_t>(oldChar);
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (text[i] == from) text.set(i, static_cast<std::uint8_t>(newChar));
    }
}

ShortText numberText(std::int32_t n) {
    char digits[12]; // room for "-2147483648"
    const char* end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
    return ShortText(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// Decimal text must give a value in the signed 32-bit range. Hex text is a 32-bit pattern: up to
// eight significant digits, so "$FFFFFFFF" is -1 and "$80000000" is INT32_MIN; a sign in front
// negates that pattern in 32-bit arithmetic.
bool parseWholeNumber(const ShortText& text, std::int32_t& value) {
    const char* const end = text.data() + text.length();
    const char* at = text.data();
    while (at != end && *at == ' ') ++at;
    const char* const sign = at;
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
    }
    if (at != end && *at == '$') {
        std::uint32_t bits = 0;
        if (!readWhole(at + 1, end, bits, 16)) return false;
        if (negative) bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    // from_chars reads a minus sign (so INT32_MIN has its range) but no plus sign, and a second sign
    // after the first must not get through.
    if (at == end || !isDigit(static_cast<std::uint8_t>(*at))) return false;
    std::int32_t number = 0;
    if (!readWhole(negative ? sign : at, end, number, 10)) return false;
    value = number;
    return true;
}

std::int32_t textToNumber(const ShortText& text) {
    std::int32_t value = 0;
    return parseWholeNumber(text, value) ? value : 0;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace quillbox
