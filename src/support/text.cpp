#include "support/text.h"

#include <cstdint>

namespace quillbox {

namespace {

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, or -1 for any other byte.
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
    // Work on the magnitude in 64 bits so INT32_MIN has one.
    std::int64_t value = n;
    bool negative = value < 0;
    if (negative) value = -value;
    char digits[12];
    std::size_t pos = sizeof digits;
    do {
        digits[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) digits[--pos] = '-';
    return ShortText(std::string_view(digits + pos, sizeof digits - pos));
}

// Decimal text must give a value in the signed 32-bit range. Hex text is a 32-bit pattern: up to
// eight significant digits, so "$FFFFFFFF" is -1 and "$80000000" is INT32_MIN; a sign in front
// negates that pattern in 32-bit arithmetic.
bool parseWholeNumber(const ShortText& text, std::int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.length();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i < n && text[i] == '$') {
        ++i;
        if (i == n) return false;
        std::uint64_t pattern = 0;
        for (; i < n; ++i) {
            int digit = hexValue(text[i]);
            if (digit < 0) return false;
            pattern = pattern * 16 + static_cast<std::uint64_t>(digit);
            if (pattern > 0xFFFFFFFFull) return false;
        }
        auto bits = static_cast<std::uint32_t>(pattern);
        if (negative) bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    if (i == n) return false;
    std::int64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!isDigit(text[i])) return false;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > 2147483648LL) return false;
    }
    std::int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX) return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

std::int32_t textToNumber(const ShortText& text) {
    std::int32_t value = 0;
    return parseWholeNumber(text, value) ? value : 0;
}

} // namespace quillbox
