#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/short_text.h"
#include "support/text.h"

namespace quillbox {
namespace {

struct NumberCase {
    const char* text;
    bool valid;
    std::int32_t value;
};

TEST(WholeNumber, ParsesOnlyWholeNumberText) {
    const NumberCase cases[] = {
        {"120", true, 120},
        {" 120", true, 120},
        {"   -5", true, -5},
        {"+7", true, 7},
        {"-0", true, 0},
        {"000120", true, 120},
        {"$78", true, 120},
        {"$1E", true, 30},
        {"$1e", true, 30},
        {"-$10", true, -16},
        {"$7FFFFFFF", true, INT32_MAX},
        {"$FFFFFFFF", true, -1},        // hex is a 32-bit pattern
        {"$80000000", true, INT32_MIN},
        {"$000000010", true, 16},       // leading zeros are not significant digits
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"$100000000", false, 0},
        {"120 ", false, 0},
        {"12a", false, 0},
        {"\t120", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"-$", false, 0},
        {"$G", false, 0},
        {"$ 1", false, 0},
        {"- 5", false, 0},
        {"+-5", false, 0},
        {"0x10", false, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        std::int32_t value = 4242;
        EXPECT_EQ(parseWholeNumber(c.text, value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 4242); // untouched on failure
        EXPECT_EQ(textToNumber(c.text), c.value);
    }
}

TEST(NumberText, WritesDecimalWithoutPadding) {
    EXPECT_EQ(numberText(0), "0");
    EXPECT_EQ(numberText(120), "120");
    EXPECT_EQ(numberText(-5), "-5");
    EXPECT_EQ(numberText(INT32_MAX), "2147483647");
    EXPECT_EQ(numberText(INT32_MIN), "-2147483648");
    EXPECT_EQ(textToNumber(numberText(INT32_MIN)), INT32_MIN);
}

TEST(VisibleLength, SubtractsThreePerBarIn8Bits) {
    EXPECT_EQ(visibleLength("|15Hello"), 5);
    EXPECT_EQ(visibleLength("Hello"), 5);
    EXPECT_EQ(visibleLength(""), 0);
    EXPECT_EQ(visibleLength("|"), 254);
    EXPECT_EQ(visibleLength("||"), 252);
    EXPECT_EQ(visibleLength(ShortText(255, 'x')), 255);
}

TEST(CentreText, PadsTo40LessHalfTheVisibleLength) {
    ShortText centred = centreText("|15Hello");
    EXPECT_EQ(centred, std::string(38, ' ') + "|15Hello");

    EXPECT_EQ(centreText(""), std::string(40, ' '));
    EXPECT_EQ(centreText("abc"), std::string(39, ' ') + "abc"); // 3 div 2 rounds down
    EXPECT_EQ(centreText(ShortText(80, 'x')), ShortText(80, 'x'));
    EXPECT_EQ(centreText(ShortText(81, 'x')), ShortText(81, 'x'));
    // A lone bar counts 254 visible, so no padding at all.
    EXPECT_EQ(centreText("|"), "|");
    // Padding in front of a full text pushes its end out: the result is cut at 255.
    ShortText codes;
    for (int i = 0; i < 85; ++i) codes += "|15"; // 255 bytes, 0 visible
    ShortText cut = centreText(codes);
    EXPECT_EQ(cut.length(), 255u);
    EXPECT_EQ(cut.sub(0, 40), ShortText(40, ' '));
    EXPECT_EQ(cut.sub(40), codes.sub(0, 215));
}

TEST(SameText, IgnoresCaseOfLettersOnly) {
    EXPECT_TRUE(sameText("PopServer", "POPSERVER"));
    EXPECT_TRUE(sameText("", ""));
    EXPECT_FALSE(sameText("popserver", "popserver "));
    EXPECT_FALSE(sameText("a", "b"));
    // Bytes outside a-z are compared as they are (no locale folding of CP437 letters).
    EXPECT_FALSE(sameText("\x84", "\x8E"));
}

TEST(TrimText, RemovesSpacesOnly) {
    EXPECT_EQ(trimText("  a b  "), "a b");
    EXPECT_EQ(trimText("\t a "), "\t a");
    EXPECT_EQ(trimText("    "), "");
    EXPECT_EQ(trimText(""), "");
    EXPECT_EQ(trimLeft("  a  "), "a  ");
    EXPECT_EQ(trimRight("  a  "), "  a");
    EXPECT_EQ(trimRight("a\t"), "a\t");
}

struct SplitCase {
    const char* text;
    char delimiter;
    const char* token;
    const char* rest;
};

TEST(SplitToken, CutsAtFirstDelimiter) {
    const SplitCase cases[] = {
        {"a.b", '.', "a", "b"},
        {"abc", '.', "abc", ""},
        {".x", '.', "", "x"},
        {"x.", '.', "x", ""},
        {"a.b.c", '.', "a", "b.c"},
        {"", '.', "", ""},
        {"+OK 3 120", ' ', "+OK", "3 120"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        ShortText text = c.text;
        EXPECT_EQ(splitToken(text, c.delimiter), c.token);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(ReplaceChar, ReplacesEveryOccurrenceIncludingHighBytes) {
    ShortText text = "a\tb\t\tc";
    replaceChar(text, '\t', ' ');
    EXPECT_EQ(text, "a b  c");
    ShortText high = "\xDB-\xDB";
    replaceChar(high, '\xDB', '#');
    EXPECT_EQ(high, "#-#");
}

TEST(ShortTextValue, EveryGrowingOperationCutsAt255) {
    const std::string longText(300, 'y');
    EXPECT_EQ(ShortText(longText.c_str()).length(), 255u);
    EXPECT_EQ(ShortText(std::string_view(longText)).length(), 255u);
    EXPECT_EQ(ShortText(longText).length(), 255u);
    EXPECT_EQ(ShortText(300, 'z').length(), 255u);

    ShortText full(250, 'a');
    full.append("bcdefgh");
    EXPECT_EQ(full.length(), 255u);
    EXPECT_EQ(full.sub(250), "bcdef");
    full.append('x');
    full += 'x';
    full += "xx";
    full += ShortText("xx");
    EXPECT_EQ(full.length(), 255u);
    EXPECT_EQ(full[254], 'f');
    EXPECT_EQ(std::string(full.c_str()).size(), 255u);

    EXPECT_EQ((ShortText(200, 'a') + ShortText(100, 'b')).length(), 255u);
    EXPECT_EQ((ShortText(200, 'a') + longText.c_str()).length(), 255u);
    EXPECT_EQ((ShortText(255, 'a') + 'b').length(), 255u);
    EXPECT_EQ((longText.c_str() + ShortText("b")).length(), 255u);
}

TEST(ShortTextValue, BytesAreUnsigned) {
    ShortText text = "\xFF\x80";
    EXPECT_EQ(text[0], 255);
    EXPECT_EQ(text[1], 128);
    text.dropFront(1);
    EXPECT_EQ(text, "\x80");
    text.dropFront(5);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ShortText("abc").sub(5), "");
}

} // namespace
} // namespace quillbox
