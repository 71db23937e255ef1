// Unicode to code page 437 for the screen: the glyph table read backwards, the transliterations, and no
// byte the console would act on.
#include <gtest/gtest.h>

#include <string>

#include "support/cp437.h"
#include "support/cp437_text.h"

namespace quillbox {
namespace {

bool isActionByte(unsigned char byte) {
    return byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13 || byte == 27;
}

std::string screen(char32_t cp) {
    std::string out;
    appendUnicodeAsCp437(out, cp);
    return out;
}

TEST(Cp437Text, EveryGlyphComesBackAsItsByte) {
    for (int byte = 1; byte < 256; ++byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        if (isActionByte(b)) continue;
        EXPECT_EQ(screen(cp437ToUnicode(b)), std::string(1, static_cast<char>(b))) << "byte " << byte;
    }
}

TEST(Cp437Text, NoCodePointGivesAByteTheConsoleActsOn) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const std::string out = screen(cp);
        for (char c : out) {
            ASSERT_FALSE(isActionByte(static_cast<unsigned char>(c))) << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
}

TEST(Cp437Text, CharactersCp437LacksAreTransliterated) {
    const struct {
        char32_t cp;
        const char* expected;
    } cases[] = {
        // Code page 437 has these: shown as themselves.
        {U'ä', "\x84"}, {U'ß', "\xE1"}, {U'£', "\x9C"}, {U'α', "\xE0"}, {U'π', "\xE3"}, {U'Σ', "\xE4"},
        {U'µ', "\xE6"}, {U'°', "\xF8"}, {U'±', "\xF1"}, {U'½', "\xAB"}, {U'█', "\xDB"}, {U'\u00A0', "\xFF"},
        // Punctuation of word processors.
        {U'“', "\""}, {U'”', "\""}, {U'„', "\""}, {U'‘', "'"}, {U'’', "'"}, {U'–', "-"}, {U'—', "-"},
        {U'…', "..."}, {U'€', "EUR"}, {U'™', "TM"}, {U'©', "(C)"}, {U'\u00AD', ""}, {U'\u200B', ""},
        {U'\u2009', " "}, {U'\uFEFF', ""},
        // Glyphs that sit on bytes the console acts on.
        {U'•', "\xF9"}, {U'←', "<-"}, {U'♪', "\x0E"}, {U'○', "o"},
        // Letters: their base letter, or what a reader spells them as.
        {U'ą', "a"}, {U'ł', "l"}, {U'Ł', "L"}, {U'ő', "o"}, {U'ș', "s"}, {U'Č', "C"}, {U'ø', "o"},
        {U'Ø', "O"}, {U'Á', "A"}, {U'ã', "a"}, {U'œ', "oe"}, {U'Þ', "Th"}, {U'ſ', "s"}, {U'ǜ', "u"},
        {U'ệ', "e"}, {U'Ж', "Zh"}, {U'щ', "shch"}, {U'я', "ya"}, {U'ї', "yi"}, {U'λ', "l"}, {U'β', "\xE1"},
        {U'Ω', "\xEA"}, {U'ώ', "o"}, {U'Ａ', "A"}, {U'\u0301', ""},
        // Nothing to say for these.
        {U'中', "?"}, {U'\U0001F600', "?"}, {U'\uFFFD', "?"},
        // Control characters, a tab among them.
        {0, "?"}, {7, "?"}, {9, "?"}, {10, "?"}, {13, "?"}, {27, "?"}, {0x7F, "?"}, {0x85, "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen(c.cp), c.expected) << "U+" << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(unicodeToCp437Text(U"Bj\u00F6rn \u00C5ngstr\u00F6m \u201Cquoted\u201D \u2013 \u0141\u00F3d\u017A"),
              "Bj\x94rn \x8Fngstr\x94m \"quoted\" - L\xA2" "dz");
}

} // namespace
} // namespace quillbox
