// The terminal's charset: the choice from the environment's values, and the renderer's bytes in each.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "terminal/ansi_renderer.h"
#include "terminal/terminal_charset.h"
#include "support/cp437.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

struct ChoiceCase {
    const char* name;
    const char* override; // QUILLBOX_CHARSET
    const char* codeset;  // the locale's, null: it could not be loaded
    const char* localeName;
    const char* term;     // TERM
    std::optional<TerminalChoice> want; // nullopt: an error
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CharsetChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CharsetChoice, FollowsOverrideThenTerminalThenLocale) {
    const ChoiceCase& c = GetParam();
    std::string error;
    EXPECT_EQ(chooseCharset(c.override, c.codeset, c.localeName, c.term, error), c.want);
    EXPECT_EQ(error.empty(), c.want.has_value()) << error;
}

const TerminalChoice utf8{Charset::Utf8, "", false};
const TerminalChoice cp437{Charset::Cp437, "", false};
const TerminalChoice ascii{Charset::EightBit, "us-ascii", false};
const TerminalChoice latin1{Charset::EightBit, "iso-8859-1", false};
TerminalChoice onLinuxConsole(TerminalChoice choice) {
    choice.linuxConsole = true;
    return choice;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, CharsetChoice,
    ::testing::Values(
        // The loaded locale's codeset decides; the name is not looked at then.
        ChoiceCase{"GlibcUtf8", nullptr, "UTF-8", "en_GB.UTF-8", "xterm-256color", utf8},
        ChoiceCase{"CLocaleIsAscii", nullptr, "ANSI_X3.4-1968", "C", "xterm", ascii},
        ChoiceCase{"Latin1Locale", nullptr, "ISO-8859-1", "de_DE.ISO-8859-1", "xterm", latin1},
        ChoiceCase{"Latin9Locale", nullptr, "ISO-8859-15", "fr_FR@euro", "xterm",
                   TerminalChoice{Charset::EightBit, "iso-8859-15", false}},
        ChoiceCase{"Koi8Locale", nullptr, "KOI8-R", "ru_RU.KOI8-R", nullptr, TerminalChoice{Charset::EightBit, "koi8-r", false}},
        ChoiceCase{"Cp437Codeset", nullptr, "IBM437", nullptr, nullptr, cp437},
        ChoiceCase{"CodesetOverName", nullptr, "ANSI_X3.4-1968", "en_US.UTF-8", nullptr, ascii},
        ChoiceCase{"LowerCaseCodeset", nullptr, "utf8", nullptr, nullptr, utf8},
        // A locale that is not installed: its name tells.
        ChoiceCase{"NameUtf8", nullptr, nullptr, "en_US.UTF-8", nullptr, utf8},
        ChoiceCase{"NameUtf8WithModifier", nullptr, nullptr, "de_DE.utf8@euro", nullptr, utf8},
        ChoiceCase{"NameLatin9", nullptr, nullptr, "fr_FR.ISO-8859-15@euro", nullptr,
                   TerminalChoice{Charset::EightBit, "iso-8859-15", false}},
        ChoiceCase{"NameUtf8InModifierOnly", nullptr, nullptr, "en_US@utf8", nullptr, ascii},
        ChoiceCase{"NoNameNoCodeset", nullptr, nullptr, nullptr, nullptr, ascii},
        // A PC/BBS terminal by its TERM takes CP437 bytes, whatever the locale.
        ChoiceCase{"SyncTerm", nullptr, "UTF-8", "C.UTF-8", "syncterm", cp437},
        ChoiceCase{"AnsiBbs", nullptr, "ANSI_X3.4-1968", "C", "ansi-bbs", cp437},
        ChoiceCase{"PcAnsiVariant", nullptr, "ANSI_X3.4-1968", "C", "pcansi-25", cp437},
        ChoiceCase{"ScoAnsi", nullptr, nullptr, nullptr, "scoansi", cp437},
        ChoiceCase{"NotAPcTerminal", nullptr, "ANSI_X3.4-1968", "C", "syncterminal", ascii},
        // The Linux console is told apart for its font map, but not taken for CP437 by itself.
        ChoiceCase{"LinuxConsoleLatin1", nullptr, "ISO-8859-1", nullptr, "linux", onLinuxConsole(latin1)},
        ChoiceCase{"LinuxConsoleCp437", "cp437", "ISO-8859-1", nullptr, "linux", onLinuxConsole(cp437)},
        // The variable wins, in any letter case; empty is not set.
        ChoiceCase{"OverrideCp437", "cp437", "UTF-8", "C.UTF-8", nullptr, cp437},
        ChoiceCase{"OverrideUpperCp437", "CP437", nullptr, "en_US.UTF-8", nullptr, cp437},
        ChoiceCase{"OverrideUtf8", "utf-8", "ANSI_X3.4-1968", "C", "syncterm", utf8},
        ChoiceCase{"OverrideMixedUtf8", "Utf-8", nullptr, nullptr, nullptr, utf8},
        ChoiceCase{"OverrideLatin1", "latin1", "UTF-8", nullptr, nullptr, latin1},
        ChoiceCase{"OverrideIso88591", "ISO-8859-1", "UTF-8", nullptr, nullptr, latin1},
        ChoiceCase{"OverrideAscii", "ASCII", "UTF-8", nullptr, "syncterm", ascii},
        ChoiceCase{"EmptyOverride", "", "UTF-8", nullptr, nullptr, utf8},
        ChoiceCase{"BadOverride", "klingon", "UTF-8", nullptr, nullptr, std::nullopt},
        ChoiceCase{"OverrideWithoutDash", "utf8", "UTF-8", nullptr, nullptr, std::nullopt},
        ChoiceCase{"OverrideWithSpace", "cp437 ", nullptr, nullptr, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetChoiceError, NamesTheVariableAndShowsNoControlBytes) {
    std::string error;
    EXPECT_FALSE(chooseCharset("x\x1b[2J\xc3\xa9", nullptr, nullptr, nullptr, error));
    EXPECT_EQ(error, "quillbox: QUILLBOX_CHARSET is \"x?[2J??\"; it takes utf-8, cp437, latin1 or ascii\n");
}

TEST(Cp437PrintableByte, OnlyControlBytesAreReplacedAndNeverByAControl) {
    auto control = [](int b) { return b < 0x20 || b == 0x7F || b == 0x9B; };
    for (int b = 0; b < 256; ++b) {
        const int sent = cp437PrintableByte(static_cast<std::uint8_t>(b));
        EXPECT_FALSE(control(sent)) << "byte " << b << " goes out as " << sent;
        if (!control(b)) EXPECT_EQ(sent, b);
        else EXPECT_NE(sent, b);
    }
}

// Block art, accented letters and glyphs of control bytes, with a colour change between them.
Screen artScreen() {
    Screen s(8, 2);
    const char* rows[2] = {"\xdb\xb0\xdc\x82\x81\x9b" "A\xff", "\x00\x07\x08\x09\x0a\x0d\x1b\x7f"};
    for (int row = 1; row <= 2; ++row)
        for (int col = 1; col <= 8; ++col) {
            Cell& c = s.at(col, row);
            c.ch = static_cast<std::uint8_t>(rows[row - 1][col - 1]);
            if (row == 2 && col > 4) c.fg = 14, c.bg = 1;
        }
    s.gotoXY(3, 2);
    return s;
}

struct RenderCase {
    const char* name;
    TerminalEncoding encoding;
    std::string firstPresent;
    std::string oneCellChanged; // after the top row's last cell became 0xC9
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderCharset : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderCharset, SendsEachCellInTheCharsetAndTheRestAlike) {
    const RenderCase& c = GetParam();
    AnsiRenderer renderer(c.encoding);
    Screen s = artScreen();
    EXPECT_EQ(renderer.render(s), c.firstPresent);
    s.at(8, 1).ch = 0xc9;
    EXPECT_EQ(renderer.render(s), c.oneCellChanged);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, RenderCharset,
    ::testing::Values(
        RenderCase{"Utf8", Charset::Utf8,
                   "\x1b[1;1H\x1b[37;40m"
                   "\xe2\x96\x88\xe2\x96\x91\xe2\x96\x84\xc3\xa9\xc3\xbc\xc2\xa2" "A\xc2\xa0"
                   "\x1b[2;1H \xe2\x80\xa2\xe2\x97\x98\xe2\x97\x8b"
                   "\x1b[93;44m\xe2\x97\x99\xe2\x99\xaa\xe2\x86\x90\xe2\x8c\x82"
                   "\x1b[2;3H\x1b[?25h",
                   "\x1b[1;8H\x1b[37;40m\xe2\x95\x94\x1b[2;3H"},
        // One byte a cell; the glyphs of controls (and 0x9B) as stand-ins, so nothing acts on the terminal.
        RenderCase{"Cp437", Charset::Cp437,
                   "\x1b[1;1H\x1b[37;40m"
                   "\xdb\xb0\xdc\x82\x81" "cA\xff"
                   "\x1b[2;1H \xf9\xdbo"
                   "\x1b[93;44m\xdb" "d<^"
                   "\x1b[2;3H\x1b[?25h",
                   "\x1b[1;8H\x1b[37;40m\xc9\x1b[2;3H"},
        // Latin-1: its own letters and signs, look-alikes for the art and for what it lacks.
        RenderCase{"Latin1", TerminalEncoding::eightBit("iso-8859-1"),
                   "\x1b[1;1H\x1b[37;40m"
                   "###\xe9\xfc\xa2" "A\xa0"
                   "\x1b[2;1H .#o"
                   "\x1b[93;44m#d<^"
                   "\x1b[2;3H\x1b[?25h",
                   "\x1b[1;8H\x1b[37;40m+\x1b[2;3H"},
        RenderCase{"Ascii", TerminalEncoding::eightBit("us-ascii"),
                   "\x1b[1;1H\x1b[37;40m"
                   "###euc" "A "
                   "\x1b[2;1H .#o"
                   "\x1b[93;44m#d<^"
                   "\x1b[2;3H\x1b[?25h",
                   "\x1b[1;8H\x1b[37;40m+\x1b[2;3H"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every cell byte in every 8-bit charset: one byte a cell, never a control (C0, DEL or C1); the box
// lines as the look-alikes; and a character the charset has is its own byte.
TEST(EightBitTerminal, EveryCellIsOnePrintableByte) {
    const struct {
        const char* name;
        std::uint8_t cell;
        char sent; // what that cell sends
    } telling[] = {
        {"iso-8859-1", 0x84, '\xe4'},  {"iso-8859-1", 0xe1, '\xdf'}, {"iso-8859-1", 0xc4, '-'},
        {"iso-8859-1", 0xb3, '|'},     {"iso-8859-1", 0xc5, '+'},     {"iso-8859-1", 0xb1, '#'},
        {"iso-8859-15", 0x9d, '\xa5'}, {"iso-8859-15", 0xf1, '\xb1'}, {"us-ascii", 0x94, 'o'},
        {"us-ascii", 0xcd, '-'},       {"us-ascii", 0xba, '|'},       {"us-ascii", 0xdb, '#'},
        // KOI8-R has the box lines, but at C1 places (0x80 to 0x9F): they are not sent.
        {"koi8-r", 0xc4, '-'},         {"koi8-r", 0xcd, '\xa0'},      {"koi8-r", 0xb3, '|'},
        {"koi8-r", 0xe3, 'p'},
    };
    for (const auto& t : telling) {
        std::string out;
        TerminalEncoding::eightBit(t.name).appendCell(out, t.cell);
        EXPECT_EQ(out, std::string(1, t.sent)) << t.name << " cell " << int(t.cell);
    }
    for (const char* name : {"iso-8859-1", "iso-8859-15", "us-ascii", "koi8-r", "windows-1252", "x-no-such-charset"}) {
        const TerminalEncoding encoding = TerminalEncoding::eightBit(name);
        EXPECT_EQ(encoding.charset(), Charset::EightBit);
        for (int cell = 0; cell < 256; ++cell) {
            std::string out;
            encoding.appendCell(out, static_cast<std::uint8_t>(cell));
            ASSERT_EQ(out.size(), 1u) << name << " cell " << cell;
            const auto sent = static_cast<std::uint8_t>(out[0]);
            EXPECT_TRUE(sent >= 0x20 && sent != 0x7f && !(sent >= 0x80 && sent <= 0x9f))
                << name << " cell " << cell << " sends " << int(sent);
            if (cell >= 0x20 && cell < 0x7f) {
                EXPECT_EQ(sent, cell) << name;
            }
        }
    }
}

// Typed bytes beyond ASCII as the charset has them, as CP437 key codes; those without one are dropped.
TEST(EightBitTerminal, TypedBytesAreReadInItsCharset) {
    const TerminalEncoding latin1 = TerminalEncoding::eightBit("iso-8859-1");
    EXPECT_EQ(latin1.keyOfByte(0xe9), 0x82);  // é
    EXPECT_EQ(latin1.keyOfByte(0xdf), 0xe1);  // ß
    EXPECT_EQ(latin1.keyOfByte(0xa3), 0x9c);  // £
    EXPECT_EQ(latin1.keyOfByte(0xa0), 0xff);  // no-break space
    EXPECT_EQ(latin1.keyOfByte(0xfe), -1);    // þ: no CP437 glyph
    EXPECT_EQ(latin1.keyOfByte(0x9b), -1);    // a C1 control
    const TerminalEncoding koi8 = TerminalEncoding::eightBit("koi8-r");
    EXPECT_EQ(koi8.keyOfByte(0x80), 0xc4);    // its box line, read back
    const TerminalEncoding ascii = TerminalEncoding::eightBit("us-ascii");
    for (int byte = 0x80; byte < 0x100; ++byte) EXPECT_EQ(ascii.keyOfByte(static_cast<std::uint8_t>(byte)), -1);
    EXPECT_EQ(TerminalEncoding(Charset::Cp437).keyOfByte(0x9b), 0x9b);
    EXPECT_EQ(TerminalEncoding(Charset::Utf8).keyOfByte(0xc3), -1);
}

} // namespace
} // namespace quillbox
