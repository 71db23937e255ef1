#include "support/cp437_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "support/cp437.h"

namespace quillbox {

namespace {

// Bytes the console model acts on (BEL, BS, LF, CR) or that a terminal or a file viewer would (NUL, TAB,
// ESC): their glyphs are never written as those bytes.
bool isActionByte(std::uint8_t byte) {
    return byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13 || byte == 27;
}

// The reverse of the glyph table, built from it, sorted by code point.
using Reverse = std::array<std::pair<char32_t, std::uint8_t>, 256>;

const Reverse& reverseTable() {
    static const Reverse table = [] {
        Reverse entries{};
        std::size_t used = 0;
        for (int byte = 1; byte < 256; ++byte) {
            const auto b = static_cast<std::uint8_t>(byte);
            if (!isActionByte(b)) entries[used++] = {cp437ToUnicode(b), b};
        }
        // The unused tail sorts last.
        for (std::size_t i = used; i < entries.size(); ++i) entries[i] = {U'\U0010FFFF' + 1, 0};
        std::sort(entries.begin(), entries.end());
        return entries;
    }();
    return table;
}

int screenByte(char32_t cp) {
    const Reverse& table = reverseTable();
    const auto found = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, std::uint8_t>{cp, 0});
    return found != table.end() && found->first == cp ? found->second : -1;
}

struct Transliteration {
    char32_t cp;
    const char* text; // code page 437 bytes
};

// Characters with a transliteration of their own, in code point order.
constexpr Transliteration transliterations[] = {
    {0x00A6, "|"},   {0x00A8, "\""},  {0x00A9, "(C)"}, {0x00AD, ""},    {0x00AE, "(R)"}, {0x00AF, "-"},
    {0x00B3, "3"},   {0x00B4, "'"},   {0x00B8, ","},   {0x00B9, "1"},   {0x00BE, "3/4"}, {0x00D7, "x"},
    {0x00DE, "Th"},  {0x00FE, "th"},  {0x0132, "IJ"},  {0x0133, "ij"},  {0x0152, "OE"},  {0x0153, "oe"},
    {0x01A0, "O"},   {0x01A1, "o"},   {0x01AF, "U"},   {0x01B0, "u"},   {0x0218, "S"},   {0x0219, "s"},
    {0x021A, "T"},   {0x021B, "t"},   {0x02BC, "'"},   {0x02C6, "^"},   {0x02DC, "~"},
    // Greek: letters code page 437 draws (alpha, beta as its sharp s, mu as its micro sign) as those,
    // the others in Latin letters.
    {0x0386, "A"},   {0x0388, "E"},   {0x0389, "I"},   {0x038A, "I"},   {0x038C, "O"},   {0x038E, "Y"},
    {0x038F, "\xEA"}, {0x0390, "i"},  {0x0391, "A"},   {0x0392, "V"},   {0x0394, "D"},   {0x0395, "E"},
    {0x0396, "Z"},   {0x0397, "I"},   {0x0399, "I"},   {0x039A, "K"},   {0x039B, "L"},   {0x039C, "M"},
    {0x039D, "N"},   {0x039E, "X"},   {0x039F, "O"},   {0x03A0, "P"},   {0x03A1, "R"},   {0x03A4, "T"},
    {0x03A5, "Y"},   {0x03A7, "Ch"},  {0x03A8, "Ps"},  {0x03AA, "I"},   {0x03AB, "Y"},   {0x03AC, "\xE0"},
    {0x03AD, "\xEE"}, {0x03AE, "i"},  {0x03AF, "i"},   {0x03B0, "y"},   {0x03B2, "\xE1"}, {0x03B3, "g"},
    {0x03B6, "z"},   {0x03B7, "i"},   {0x03B8, "th"},  {0x03B9, "i"},   {0x03BA, "k"},   {0x03BB, "l"},
    {0x03BC, "\xE6"}, {0x03BD, "n"},  {0x03BE, "x"},   {0x03BF, "o"},   {0x03C1, "r"},   {0x03C2, "\xE5"},
    {0x03C5, "y"},   {0x03C7, "ch"},  {0x03C8, "ps"},  {0x03C9, "o"},   {0x03CA, "i"},   {0x03CB, "y"},
    {0x03CC, "o"},   {0x03CD, "y"},   {0x03CE, "o"},
    {0x0401, "Yo"},  {0x0404, "Ye"},  {0x0406, "I"},   {0x0407, "Yi"},  {0x040E, "U"},   {0x0451, "yo"},
    {0x0454, "ye"},  {0x0456, "i"},   {0x0457, "yi"},  {0x045E, "u"},   {0x0490, "G"},   {0x0491, "g"},
    {0x2016, "||"},  {0x2017, "_"},   {0x2018, "'"},   {0x2019, "'"},   {0x201A, ","},   {0x201B, "'"},
    {0x201C, "\""},  {0x201D, "\""},  {0x201E, "\""},  {0x201F, "\""},  {0x2020, "+"},   {0x2021, "+"},
    {0x2022, "\xF9"}, {0x2023, ">"},  {0x2024, "."},   {0x2025, ".."},  {0x2026, "..."}, {0x2027, "-"},
    {0x2028, " "},   {0x2029, " "},   {0x202F, " "},   {0x2032, "'"},   {0x2033, "\""},  {0x2039, "<"},
    {0x203A, ">"},   {0x2044, "/"},   {0x205F, " "},   {0x2060, ""},    {0x20A4, "\x9C"}, {0x20AC, "EUR"},
    {0x2116, "No"},  {0x2122, "TM"},  {0x2190, "<-"},  {0x21D0, "<="},  {0x21D2, "=>"},  {0x2212, "-"},
    {0x2215, "/"},   {0x2217, "*"},   {0x2260, "!="},  {0x25CB, "o"},   {0x266A, "\x0E"}, {0xFEFF, ""},
};

constexpr bool inOrder() {
    for (std::size_t i = 1; i < std::size(transliterations); ++i)
        if (transliterations[i - 1].cp >= transliterations[i].cp) return false;
    return true;
}
static_assert(inOrder(), "the transliteration table must be in code point order");

// Base letters of the accented Latin letters, one per code point from the block's first.
constexpr std::u32string_view latin1Letters = U"AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
constexpr std::u32string_view latinExtendedA = U"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlL"
                                               U"lLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
constexpr std::u32string_view pinyinVowels = U"AaIiOoUuUuUuUuUu"; // U+01CD to U+01DC
constexpr std::u32string_view vietnameseVowels = U"AaAaAaAaAaAaAaAaAaAaAaAaEeEeEeEeEeEeEeEeIiIiOoOo"
                                                 U"OoOoOoOoOoOoOoOoOoOoUuUuUuUuUuUuUuYyYyYyYy"; // U+1EA0 to U+1EF9

// Russian, Ukrainian and Belarusian letters U+0410 to U+044F in Latin letters.
constexpr const char* cyrillic[64] = {
    "A", "B", "V", "G", "D", "E", "Zh", "Z", "I", "Y", "K", "L", "M", "N", "O", "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "\"", "Y", "'", "E", "Yu", "Ya",
    "a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "\"", "y", "'", "e", "yu", "ya",
};

bool appendFromBlock(std::string& out, std::u32string_view block, char32_t first, char32_t cp) {
    if (cp < first || cp - first >= block.size()) return false;
    out += static_cast<char>(block[cp - first]);
    return true;
}

} // namespace

void appendUnicodeAsCp437(std::string& out, char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        out += '?';
        return;
    }
    const int byte = screenByte(cp);
    if (byte >= 0) {
        out += static_cast<char>(byte);
        return;
    }
    const auto* end = std::end(transliterations);
    const auto* found = std::lower_bound(std::begin(transliterations), end, cp,
                                         [](const Transliteration& t, char32_t c) { return t.cp < c; });
    if (found != end && found->cp == cp) {
        out += found->text;
        return;
    }
    if (appendFromBlock(out, latin1Letters, 0xC0, cp) || appendFromBlock(out, latinExtendedA, 0x100, cp) ||
        appendFromBlock(out, pinyinVowels, 0x1CD, cp) || appendFromBlock(out, vietnameseVowels, 0x1EA0, cp))
        return;
    // Combining accents (the letter before them stands for both), zero-width characters and direction
    // marks show as nothing.
    if ((cp >= 0x300 && cp < 0x370) || (cp >= 0x200B && cp <= 0x200F)) return;
    if (cp >= 0x410 && cp < 0x450) out += cyrillic[cp - 0x410];
    else if (cp >= 0x2000 && cp <= 0x200A) out += ' ';
    else if (cp >= 0x2010 && cp <= 0x2015) out += '-';
    else if (cp >= 0xFF01 && cp <= 0xFF5E) out += static_cast<char>(cp - 0xFEE0); // full-width ASCII
    else out += '?';
}

std::string unicodeToCp437Text(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) appendUnicodeAsCp437(out, cp);
    return out;
}

} // namespace quillbox
