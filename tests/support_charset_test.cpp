// Charset labels as mail writes them, and the conversion of every known charset on this platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/platform_charsets.h"
#include "support/charset.h"

namespace quillbox {
namespace {

TEST(CharsetName, LabelsAsMailWritesThem) {
    const struct {
        const char* label;
        const char* canonical;
    } cases[] = {
        {"UTF-8", "utf-8"},           {"utf8", "utf-8"},             {" \"Latin1\" ", "iso-8859-1"},
        {"ISO_8859-1:1987", "iso-8859-1"}, {"iso8859-15", "iso-8859-15"}, {"Latin9", "iso-8859-15"},
        {"latin5", "iso-8859-9"},     {"ISO-8859-8-I", "iso-8859-8"}, {"us-ascii*en", "us-ascii"},
        {"ANSI_X3.4-1968", "us-ascii"}, {"CP1252", "windows-1252"},  {"win-1251", "windows-1251"},
        {"KOI8-R", "koi8-r"},         {"koi8u", "koi8-u"},           {"cp437", "ibm437"},
        {"IBM850", "ibm850"},         {"850", "ibm850"},             {"tis-620", "iso-8859-11"},
        // Not one of the listed charsets (the platform's converter is asked by name for these).
        {"ISO-8859-12", ""},          {"iso-8859-17", ""},           {"windows-1259", ""},
        {"x-unknown", ""},            {"gb2312", ""},                {"utf-7", ""},
        {"", ""},                     {"utf-8/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalCharset(c.label), c.canonical) << c.label;
}

// Each known charset converts here, and one byte that tells the tables apart comes out as its letter;
// one the platform has no table for is refused (its text is then shown as it stands).
TEST(CharsetDecode, EveryKnownCharsetConverts) {
    const struct {
        const char* charset;
        std::string bytes;
        char32_t expected;
    } telling[] = {
        {"utf-8", "\xC3\xA9", 0xE9},        {"us-ascii", "\xE9", 0xFFFD},      {"iso-8859-1", "\xE9", 0xE9},
        {"iso-8859-2", "\xB1", 0x105},      {"iso-8859-3", "\xA1", 0x126},     {"iso-8859-4", "\xA1", 0x104},
        {"iso-8859-5", "\xB0", 0x410},      {"iso-8859-6", "\xC7", 0x627},     {"iso-8859-7", "\xE1", 0x3B1},
        {"iso-8859-8", "\xE0", 0x5D0},      {"iso-8859-9", "\xFD", 0x131},     {"iso-8859-10", "\xA2", 0x112},
        {"iso-8859-11", "\xA1", 0xE01},     {"iso-8859-13", "\xA1", 0x201D},   {"iso-8859-14", "\xA1", 0x1E02},
        {"iso-8859-15", "\xA4", 0x20AC},    {"iso-8859-16", "\xAA", 0x218},    {"windows-1250", "\xB9", 0x105},
        {"windows-1251", "\xE0", 0x430},    {"windows-1252", "\x80", 0x20AC},  {"windows-1253", "\xE1", 0x3B1},
        {"windows-1254", "\xFD", 0x131},    {"windows-1255", "\xE0", 0x5D0},   {"windows-1256", "\xC7", 0x627},
        {"windows-1257", "\xE0", 0x105},    {"windows-1258", "\x80", 0x20AC},  {"koi8-r", "\xC1", 0x430},
        {"koi8-u", "\xA4", 0x454},          {"ibm437", "\xDB", 0x2588},        {"ibm850", "\x9B", 0xF8},
    };
    ASSERT_EQ(knownCharsets().size(), std::size(telling));
    const std::vector<std::string_view> lacking = test::charsetsThePlatformLacks();
    for (const auto& c : telling) {
        if (std::find(lacking.begin(), lacking.end(), c.charset) != lacking.end()) {
            std::u32string out = U"kept";
            EXPECT_FALSE(decodeCharset(c.charset, "Az09", out)) << c.charset;
            EXPECT_EQ(out, U"kept") << c.charset;
            continue;
        }
        std::u32string out;
        EXPECT_TRUE(decodeCharset(c.charset, "Az09 " + c.bytes, out)) << c.charset;
        EXPECT_EQ(out, U"Az09 " + std::u32string(1, c.expected)) << c.charset;
        // The platform's own converter knows the name too, UTF-8 and US-ASCII included.
        std::u32string platform;
        EXPECT_TRUE(platformDecodeCharset(c.charset, "Az09", platform)) << c.charset;
        EXPECT_EQ(platform, U"Az09") << c.charset;
    }
    for (std::string_view name : knownCharsets()) EXPECT_EQ(canonicalCharset(name), name);
}

TEST(CharsetName, ForThePlatformConverter) {
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"UTF-8", "utf-8"},           {"Latin1", "iso-8859-1"},       {"ISO-2022-JP", "iso-2022-jp"},
        {"csISO2022JP", "iso-2022-jp"}, {"Shift_JIS", "shift_jis"},   {"x-sjis", "shift_jis"},
        {"MS_Kanji", "shift_jis"},    {"EUC-JP", "euc-jp"},           {"x-euc-jp", "euc-jp"},
        {"gb2312", "gbk"},            {"GB18030", "gb18030"},         {"Big5", "big5"},
        {"ks_c_5601-1987", "euc-kr"}, {"unicode-1-1-utf-7", "utf-7"}, {"x-mac-roman", "macintosh"},
        {"\"EUC-TW\"", "euc-tw"},     {"utf-8*en", "utf-8"},          {"ISO-2022-CN-EXT*zh", "iso-2022-cn-ext"},
        // Nothing a converter could take for a path or an option, nothing over 40 characters.
        {"utf-8//TRANSLIT", ""},      {"../../etc/x", ""},            {"a b", ""},
        {"", ""},                     {"x-a-very-long-name-of-a-charset-that-is-none", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(charsetLookupName(c.label), c.name) << c.label;
}

// Charsets beyond the list, as mail writes them: stateful ISO-2022-JP, the Japanese, Chinese and Korean
// multi-byte sets, UTF-7; each text holds ASCII and four Greek letters that all of them have.
TEST(CharsetDecode, CharsetsBeyondTheListByTheConvertersNames) {
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"ISO-2022-JP", "ok \x1B$B&#&2&8&A\x1B(B ok"},
        {"iso-2022-jp", "ok \x1B$B&#&2\x1B(B\x1B$B&8&A\x1B(B ok"}, // shifted twice
        {"Shift_JIS", "ok \x83\xA1\x83\xB0\x83\xB6\x83\xBF ok"},
        {"x-sjis", "ok \x83\xA1\x83\xB0\x83\xB6\x83\xBF ok"},
        {"EUC-JP", "ok \xA6\xA3\xA6\xB2\xA6\xB8\xA6\xC1 ok"},
        {"gb2312", "ok \xA6\xA3\xA6\xB2\xA6\xB8\xA6\xC1 ok"},
        {"Big5", "ok \xA3\x46\xA3\x55\xA3\x5B\xA3\x5C ok"},
        {"EUC-KR", "ok \xA5\xC3\xA5\xD2\xA5\xD8\xA5\xE1 ok"},
        {"utf-7", "ok +A5MDowOpA7E- ok"},
    };
    const std::vector<std::string_view> lacking = test::charsetsThePlatformLacks();
    for (const auto& c : cases) {
        if (std::find(lacking.begin(), lacking.end(), charsetLookupName(c.label)) != lacking.end()) continue;
        std::u32string out;
        EXPECT_TRUE(decodeCharset(c.label, c.bytes, out)) << c.label;
        EXPECT_EQ(out, U"ok \u0393\u03A3\u03A9\u03B1 ok") << c.label;
    }
    // A byte the stateful charset does not define is one replacement, and the text goes on.
    std::u32string out;
    EXPECT_TRUE(decodeCharset("iso-2022-jp", "a\xFFz", out));
    EXPECT_EQ(out, U"a\uFFFDz");
}

// What the terminal's output is built from: each character in the charset, or nothing where it has none.
TEST(CharsetEncode, EachCharacterOrNothing) {
    std::vector<std::string> out;
    ASSERT_TRUE(platformEncodeEach("iso-8859-1", U"a\u00E9\u2500\u00FF\u20AC", out));
    EXPECT_EQ(out, (std::vector<std::string>{"a", "\xE9", "", "\xFF", ""}));
    ASSERT_TRUE(platformEncodeEach("us-ascii", U"a\u00E9~", out));
    EXPECT_EQ(out, (std::vector<std::string>{"a", "", "~"}));
    ASSERT_TRUE(platformEncodeEach("koi8-r", U"\u0430\u2500", out));
    EXPECT_EQ(out, (std::vector<std::string>{"\xC1", "\x80"}));
    EXPECT_FALSE(platformEncodeEach("x-mac-klingon", U"a", out));
    EXPECT_TRUE(out.empty());
}

TEST(CharsetDecode, UnknownCharsetLeavesTheTextAlone) {
    std::u32string out = U"kept";
    EXPECT_FALSE(decodeCharset("x-mac-klingon", "abc", out));
    EXPECT_EQ(out, U"kept");
}

TEST(CharsetDecode, BytesACharsetDoesNotDefineBecomeReplacements) {
    std::u32string out;
    ASSERT_TRUE(decodeCharset("iso-8859-3", "a\xA5z", out)); // 0xA5 is a hole in Latin-3
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], U'a');
    EXPECT_NE(out[1], U'\u00A5'); // never the Latin-1 reading
    EXPECT_EQ(out[2], U'z');
}

TEST(Utf8, IllFormedPartsBecomeOneReplacementEach) {
    const struct {
        const char* name;
        std::string bytes;
        std::u32string expected;
        bool wellFormed;
    } cases[] = {
        {"AsciiAndAstral", "a\xF0\x9F\x98\x80z", U"a\U0001F600z", true},
        {"StrayContinuation", "a\x80z", U"a\uFFFDz", false},
        {"CutAtTheEnd", "a\xE2\x82", U"a\uFFFD", false},
        {"CutBeforeALetter", "\xE2\x82z", U"\uFFFDz", false},
        {"Overlong", "\xC0\xAF", U"\uFFFD\uFFFD", false},
        {"OverlongThreeBytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},
        {"Surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
        {"BeyondUnicode", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"Latin1Word", "J\xF6rg", U"J\uFFFDrg", false},
        {"ReplacementWrittenOut", "\xEF\xBF\xBD", U"\uFFFD", true},
    };
    for (const auto& c : cases) {
        std::u32string out;
        EXPECT_EQ(decodeUtf8(c.bytes, out), c.wellFormed) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(isUtf8(c.bytes), c.wellFormed) << c.name;
    }
    // Text cut to a length inside its last character.
    EXPECT_TRUE(isUtf8("J\xC3\xBCrgen Gr\xC3", true));
    EXPECT_FALSE(isUtf8("J\xC3\xBCrgen Gr\xC3", false));
    EXPECT_FALSE(isUtf8("J\xF6rg", true));
}

} // namespace
} // namespace quillbox
