#include "support/charset.h"

#include <array>
#include <cstdint>

namespace quillbox {

namespace {

constexpr std::array<std::string_view, 30> names = {
    "utf-8",        "us-ascii",     "iso-8859-1",   "iso-8859-2",   "iso-8859-3",   "iso-8859-4",
    "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-9",   "iso-8859-10",
    "iso-8859-11",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "koi8-r",       "koi8-u",       "ibm437",       "ibm850",
};

std::string_view named(std::string_view name) {
    for (std::string_view known : names)
        if (known == name) return known;
    return {};
}

std::string_view isoPart(unsigned part) {
    if (part < 1 || part > 16 || part == 12) return {};
    return named("iso-8859-" + std::to_string(part));
}

// Names that are no pattern, in their compact form (lower case, letters and digits only).
struct Alias {
    std::string_view compact;
    std::string_view canonical;
};
// clang-format off
constexpr Alias aliases[] = {
    {"utf8", "utf-8"},           {"usascii", "us-ascii"},     {"ascii", "us-ascii"},
    {"us", "us-ascii"},          {"ansix341968", "us-ascii"}, {"ansix341986", "us-ascii"},
    {"iso646us", "us-ascii"},    {"latin1", "iso-8859-1"},    {"l1", "iso-8859-1"},
    {"latin2", "iso-8859-2"},    {"l2", "iso-8859-2"},        {"latin3", "iso-8859-3"},
    {"l3", "iso-8859-3"},        {"latin4", "iso-8859-4"},    {"l4", "iso-8859-4"},
    {"cyrillic", "iso-8859-5"},  {"arabic", "iso-8859-6"},    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},    {"hebrew", "iso-8859-8"},    {"latin5", "iso-8859-9"},
    {"l5", "iso-8859-9"},        {"latin6", "iso-8859-10"},   {"l6", "iso-8859-10"},
    {"tis620", "iso-8859-11"},   {"latin7", "iso-8859-13"},   {"l7", "iso-8859-13"},
    {"latin8", "iso-8859-14"},   {"l8", "iso-8859-14"},       {"latin9", "iso-8859-15"},
    {"l9", "iso-8859-15"},       {"latin0", "iso-8859-15"},   {"latin10", "iso-8859-16"},
    {"l10", "iso-8859-16"},      {"koi8r", "koi8-r"},         {"koi8u", "koi8-u"},
    {"cspc8codepage437", "ibm437"}, {"cspc850multilingual", "ibm850"},
};
// clang-format on

// A code page number as Windows and IBM count them, for "cp1252", "windows-1252", "ibm850", "437".
std::string_view codePage(unsigned number) {
    if (number >= 1250 && number <= 1258) return named("windows-" + std::to_string(number));
    if (number >= 28591 && number <= 28606) return isoPart(number - 28590);
    switch (number) {
    case 437: return "ibm437";
    case 850: return "ibm850";
    case 819: return "iso-8859-1";
    case 367: case 20127: return "us-ascii";
    case 874: return "iso-8859-11";
    case 20866: return "koi8-r";
    case 21866: return "koi8-u";
    case 65001: return "utf-8";
    default: return {};
    }
}

bool allDigits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

unsigned digitsValue(std::string_view text) {
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// Mail's names for charsets beyond the list, in their compact form, and the name the converters know.
// A label that mail uses for a subset is read as the superset its senders write in (gb2312 as GBK,
// Shift_JIS as Windows' code page 932, EUC-KR as 949), as mail programs do.
// clang-format off
constexpr Alias mailAliases[] = {
    {"xsjis", "shift_jis"},       {"sjis", "shift_jis"},         {"mskanji", "shift_jis"},
    {"windows31j", "shift_jis"},  {"csshiftjis", "shift_jis"},   {"shiftjis", "shift_jis"},
    {"xeucjp", "euc-jp"},         {"eucjp", "euc-jp"},           {"iso2022jp", "iso-2022-jp"},
    {"csiso2022jp", "iso-2022-jp"}, {"gb2312", "gbk"},           {"csgb2312", "gbk"},
    {"xgbk", "gbk"},              {"gbk", "gbk"},                {"cp936", "gbk"},
    {"chinese", "gbk"},           {"euccn", "gbk"},              {"gb18030", "gb18030"},
    {"big5", "big5"},             {"xxbig5", "big5"},            {"csbig5", "big5"},
    {"big5hkscs", "big5-hkscs"},  {"euckr", "euc-kr"},           {"ksc56011987", "euc-kr"},
    {"ksc5601", "euc-kr"},        {"cseuckr", "euc-kr"},         {"iso2022kr", "iso-2022-kr"},
    {"utf7", "utf-7"},            {"unicode11utf7", "utf-7"},    {"macintosh", "macintosh"},
    {"xmacroman", "macintosh"},   {"mac", "macintosh"},          {"ibm866", "ibm866"},
    {"cp866", "ibm866"},          {"866", "ibm866"},             {"windows874", "windows-874"},
    {"cp874", "windows-874"},     {"utf16", "utf-16"},           {"utf16le", "utf-16le"},
    {"utf16be", "utf-16be"},
};
// clang-format on

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One UTF-8 sequence from bytes[i]: its length in bytes (at least 1) and its code point; for an
// ill-formed one, the length of its ill-formed part and U+FFFD, good false, and cut set when the input
// ended inside a sequence that was well-formed so far.
struct Utf8Step {
    std::size_t length;
    char32_t cp;
    bool good;
    bool cut;
};

Utf8Step utf8Step(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) return {1, b0, true, false};
    std::size_t length;
    std::uint8_t low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0; // no overlong forms
        if (b0 == 0xED) high = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return {1, U'\uFFFD', false, false};
    }
    char32_t value = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= bytes.size()) return {k, U'\uFFFD', false, true};
        const auto b = static_cast<std::uint8_t>(bytes[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {k, U'\uFFFD', false, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {length, value, true, false};
}

// The label without blanks and quotes around it and without an RFC 2231 language ("utf-8*de").
std::string_view trimmedLabel(std::string_view label) {
    while (!label.empty() && isBlank(label.front())) label.remove_prefix(1);
    while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
    if (label.size() >= 2 && (label.front() == '"' || label.front() == '\'') && label.back() == label.front())
        label = label.substr(1, label.size() - 2);
    return label.substr(0, label.find('*'));
}

// Lower case, letters and digits only ("ISO_8859-1" "iso88591"); false for a character no name holds.
bool compactLabel(std::string_view label, std::string& compact) {
    for (char c : label) {
        if (c >= 'A' && c <= 'Z') compact += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) compact += c;
        else if (c != '-' && c != '_' && c != ' ' && c != '.') return false;
    }
    return true;
}

} // namespace

std::span<const std::string_view> knownCharsets() { return names; }

std::string_view canonicalCharset(std::string_view label) {
    // A year ("iso_8859-1:1987") says nothing of the characters.
    label = trimmedLabel(label);
    label = label.substr(0, label.find(':'));
    std::string compact;
    if (!compactLabel(label, compact)) return {};
    for (const Alias& alias : aliases)
        if (alias.compact == compact) return alias.canonical;
    std::string_view rest = compact;
    if (startsWith(rest, "iso8859")) {
        rest.remove_prefix(7);
        // Hebrew and Arabic "-i" (implicit) and "-e" (explicit) directionality use the same characters.
        if (!rest.empty() && (rest.back() == 'i' || rest.back() == 'e') &&
            (startsWith(rest, "6") || startsWith(rest, "8")))
            rest.remove_suffix(1);
        return allDigits(rest) ? isoPart(digitsValue(rest)) : std::string_view();
    }
    for (std::string_view prefix : {"windows", "win", "xcp", "cp", "ibm", "ms"}) {
        if (startsWith(rest, prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    return allDigits(rest) ? codePage(digitsValue(rest)) : std::string_view();
}

bool decodeUtf8(std::string_view bytes, std::u32string& out) {
    bool wellFormed = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8Step(bytes, i);
        out += step.cp;
        wellFormed = wellFormed && step.good;
        i += step.length;
    }
    return wellFormed;
}

bool isUtf8(std::string_view bytes, bool cutEndAllowed) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8Step(bytes, i);
        if (!step.good) return step.cut && cutEndAllowed;
        i += step.length;
    }
    return true;
}

std::string charsetLookupName(std::string_view label) {
    if (const std::string_view canonical = canonicalCharset(label); !canonical.empty()) return std::string(canonical);
    label = trimmedLabel(label);
    if (label.empty() || label.size() > 40) return {};
    std::string name;
    for (char c : label) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Nothing that a converter could take for a path or an option ("//TRANSLIT").
        if (!letterOrDigit && std::string_view("-_.:+()").find(c) == std::string_view::npos) return {};
        name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string compact;
    if (compactLabel(label.substr(0, label.find(':')), compact))
        for (const Alias& alias : mailAliases)
            if (alias.compact == compact) return std::string(alias.canonical);
    return name;
}

bool decodeCharset(std::string_view label, std::string_view bytes, std::u32string& out) {
    const std::string canonical = charsetLookupName(label);
    if (canonical.empty()) return false;
    if (canonical == "utf-8") {
        decodeUtf8(bytes, out);
        return true;
    }
    if (canonical == "us-ascii") {
        for (char c : bytes) {
            const auto byte = static_cast<std::uint8_t>(c);
            out += byte < 0x80 ? static_cast<char32_t>(byte) : U'\uFFFD';
        }
        return true;
    }
    return platformDecodeCharset(canonical, bytes, out);
}

} // namespace quillbox
