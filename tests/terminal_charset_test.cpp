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
    std::optional<Charset> want; // nullopt: an error
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class CharsetChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CharsetChoice, FollowsOverrideThenLocale) {
    const ChoiceCase& c = GetParam();
    std::string error;
    EXPECT_EQ(chooseCharset(c.override, c.codeset, c.localeName, error), c.want);
    EXPECT_EQ(error.empty(), c.want.has_value()) << error;
}

constexpr auto utf8 = Charset::Utf8;
constexpr auto cp437 = Charset::Cp437;

INSTANTIATE_TEST_SUITE_P(
    Environments, CharsetChoice,
    ::testing::Values(
        // The loaded locale's codeset decides; the name is not looked at then.
        ChoiceCase{"GlibcUtf8", nullptr, "UTF-8", "en_GB.UTF-8", utf8},
        ChoiceCase{"CLocale", nullptr, "ANSI_X3.4-1968", "C", cp437},
        ChoiceCase{"Latin1Locale", nullptr, "ISO-8859-1", "de_DE.ISO-8859-1", cp437},
        ChoiceCase{"CodesetOverName", nullptr, "ANSI_X3.4-1968", "en_US.UTF-8", cp437},
        ChoiceCase{"LowerCaseCodeset", nullptr, "utf8", nullptr, utf8},
        // A locale that is not installed: its name tells.
        ChoiceCase{"NameUtf8", nullptr, nullptr, "en_US.UTF-8", utf8},
        ChoiceCase{"NameUtf8WithModifier", nullptr, nullptr, "de_DE.utf8@euro", utf8},
        ChoiceCase{"NameLatin1", nullptr, nullptr, "fr_FR.ISO-8859-15@euro", cp437},
        ChoiceCase{"NameUtf8InModifierOnly", nullptr, nullptr, "en_US@utf8", cp437},
        ChoiceCase{"NoNameNoCodeset", nullptr, nullptr, nullptr, cp437},
        // The variable wins both ways, in any letter case; empty is not set.
        ChoiceCase{"OverrideCp437", "cp437", "UTF-8", "C.UTF-8", cp437},
        ChoiceCase{"OverrideUpperCp437", "CP437", nullptr, "en_US.UTF-8", cp437},
        ChoiceCase{"OverrideUtf8", "utf-8", "ANSI_X3.4-1968", "C", utf8},
        ChoiceCase{"OverrideMixedUtf8", "Utf-8", nullptr, nullptr, utf8},
        ChoiceCase{"EmptyOverride", "", "UTF-8", nullptr, utf8},
        ChoiceCase{"BadOverride", "latin1", "UTF-8", nullptr, std::nullopt},
        ChoiceCase{"OverrideWithoutDash", "utf8", "UTF-8", nullptr, std::nullopt},
        ChoiceCase{"OverrideWithSpace", "cp437 ", nullptr, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharsetChoiceError, NamesTheVariableAndShowsNoControlBytes) {
    std::string error;
    EXPECT_FALSE(chooseCharset("x\x1b[2J\xc3\xa9", nullptr, nullptr, error));
    EXPECT_EQ(error, "quillbox: QUILLBOX_CHARSET is \"x?[2J??\"; it takes utf-8 or cp437\n");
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
    Charset charset;
    std::string firstPresent;
    std::string oneCellChanged; // after the top row's last cell became 0xC9
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderCharset : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderCharset, SendsEachCellInTheCharsetAndTheRestAlike) {
    const RenderCase& c = GetParam();
    AnsiRenderer renderer(c.charset);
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
                   "\x1b[1;8H\x1b[37;40m\xc9\x1b[2;3H"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
