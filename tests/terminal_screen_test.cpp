// The screen model's output rules and the code page 437 table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/cp437.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

// Fills every cell with its row's digit, so moved and lost rows show.
void fillRows(Screen& s) {
    for (int row = 1; row <= s.height(); ++row)
        for (int col = 1; col <= s.width(); ++col)
            s.at(col, row).ch = static_cast<std::uint8_t>('A' + row - 1);
}

struct OutputCase {
    const char* name;
    std::function<void(Screen&)> act;
    int col, row; // expected cursor, screen coordinates
    std::function<void(const Screen&)> check;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ScreenOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(ScreenOutput, CursorAndCells) {
    const OutputCase& c = GetParam();
    Screen s;
    c.act(s);
    EXPECT_EQ(s.cursorCol(), c.col);
    EXPECT_EQ(s.cursorRow(), c.row);
    if (c.check) c.check(s);
}

const std::string blankRow(80, ' ');

INSTANTIATE_TEST_SUITE_P(
    Rules, ScreenOutput,
    testing::Values(
        OutputCase{"FullRowThenLineEndLeavesEmptyRow",
                   [](Screen& s) { s.write(std::string(80, 'a') + "\r\n"); }, 1, 3,
                   [](const Screen& s) {
                       EXPECT_EQ(s.rowText(1), std::string(80, 'a'));
                       EXPECT_EQ(s.rowText(2), blankRow);
                   }},
        OutputCase{"EightiethCharOnBottomRowScrollsAtOnce",
                   [](Screen& s) {
                       fillRows(s);
                       s.gotoXY(1, 25);
                       s.write(std::string(80, 'z'));
                   },
                   1, 25,
                   [](const Screen& s) {
                       EXPECT_EQ(s.rowText(1), std::string(80, 'B'));
                       EXPECT_EQ(s.rowText(24), std::string(80, 'z'));
                       EXPECT_EQ(s.rowText(25), blankRow);
                   }},
        OutputCase{"BackspaceInFirstColumnStays",
                   [](Screen& s) {
                       s.gotoXY(1, 3);
                       s.write("\b\b");
                   },
                   1, 3, nullptr},
        OutputCase{"BackspaceMovesLeftErasesNothingNeverUp",
                   [](Screen& s) { s.write(std::string(80, 'a') + "b\b\b\b"); }, 1, 2,
                   [](const Screen& s) { EXPECT_EQ(s.rowText(2, 1, 2), "b "); }},
        OutputCase{"LineFeedKeepsColumn",
                   [](Screen& s) {
                       s.gotoXY(10, 5);
                       s.write("\n");
                   },
                   10, 6, nullptr},
        OutputCase{"CarriageReturnKeepsRow",
                   [](Screen& s) {
                       s.gotoXY(10, 5);
                       s.write("\r");
                   },
                   1, 5, nullptr},
        OutputCase{"LineFeedOnBottomRowScrolls",
                   [](Screen& s) {
                       fillRows(s);
                       s.gotoXY(7, 25);
                       s.write("\n");
                   },
                   7, 25,
                   [](const Screen& s) {
                       EXPECT_EQ(s.rowText(24), std::string(80, 'Y'));
                       EXPECT_EQ(s.rowText(25), blankRow);
                   }},
        OutputCase{"ControlBytesAreGlyphs",
                   [](Screen& s) { s.write(std::string("\t\x01\x1b\x00\xff", 5)); }, 6, 1,
                   [](const Screen& s) { EXPECT_EQ(s.rowText(1, 1, 5), std::string("\t\x01\x1b\x00\xff", 5)); }},
        OutputCase{"GotoOutsideIgnored",
                   [](Screen& s) {
                       s.gotoXY(7, 7);
                       s.gotoXY(0, 5);
                       s.gotoXY(81, 5);
                       s.gotoXY(5, 26);
                       s.gotoXY(5, 0);
                   },
                   7, 7, nullptr},
        OutputCase{"GotoCorner", [](Screen& s) { s.gotoXY(80, 25); }, 80, 25, nullptr},
        OutputCase{"WindowThatDoesNotFitIgnored",
                   [](Screen& s) {
                       s.gotoXY(7, 7);
                       s.setWindow(1, 1, 81, 25);
                       s.setWindow(1, 1, 80, 26);
                       s.setWindow(0, 1, 10, 10);
                       s.setWindow(1, 0, 10, 10);
                       s.setWindow(11, 1, 10, 10);
                       s.setWindow(1, 11, 10, 10);
                   },
                   7, 7,
                   [](const Screen& s) {
                       EXPECT_EQ(s.window().left, 1);
                       EXPECT_EQ(s.window().top, 1);
                       EXPECT_EQ(s.window().right, 80);
                       EXPECT_EQ(s.window().bottom, 25);
                   }},
        OutputCase{"ClearScreenTakesBackground",
                   [](Screen& s) {
                       s.write("junk");
                       s.setTextBackground(1);
                       s.clearScreen();
                   },
                   1, 1,
                   [](const Screen& s) {
                       for (int row = 1; row <= 25; ++row)
                           for (int col = 1; col <= 80; ++col)
                               ASSERT_EQ(s.at(col, row), (Cell{' ', 7, 1})) << col << "," << row;
                   }},
        OutputCase{"BackgroundKeepsLowThreeBits",
                   [](Screen& s) {
                       s.setTextColour(14);
                       s.setTextBackground(12);
                       s.write("x");
                   },
                   2, 1, [](const Screen& s) { EXPECT_EQ(s.at(1, 1), (Cell{'x', 14, 4})); }},
        OutputCase{"ClearToLineEndKeepsCursor",
                   [](Screen& s) {
                       fillRows(s);
                       s.setTextBackground(2);
                       s.gotoXY(78, 4);
                       s.clearToLineEnd();
                   },
                   78, 4,
                   [](const Screen& s) {
                       EXPECT_EQ(s.rowText(4, 77), "D   ");
                       EXPECT_EQ(s.at(80, 4), (Cell{' ', 7, 2}));
                       EXPECT_EQ(s.rowText(5, 78), "EEE");
                   }},
        OutputCase{"ScrollInsideSmallerWindow",
                   [](Screen& s) {
                       fillRows(s);
                       s.setWindow(11, 6, 20, 8);
                       s.setTextBackground(3);
                       s.gotoXY(9, 3);
                       s.write("123"); // wraps after the window's column 20, scrolls rows 6-8
                   },
                   12, 8,
                   [](const Screen& s) {
                       EXPECT_EQ(s.rowText(5, 11, 20), "EEEEEEEEEE");
                       EXPECT_EQ(s.rowText(6, 10, 21), "FGGGGGGGGGGF");
                       EXPECT_EQ(s.rowText(7, 10, 21), "GHHHHHHHH12G");
                       EXPECT_EQ(s.rowText(8, 10, 21), "H3         H");
                       EXPECT_EQ(s.rowText(9, 11, 20), "IIIIIIIIII");
                       EXPECT_EQ(s.at(12, 8), (Cell{' ', 7, 3}));
                       EXPECT_EQ(s.whereX(), 2);
                       EXPECT_EQ(s.whereY(), 3);
                   }}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(Screen, BellsAreCountedNotDrawn) {
    Screen s;
    EXPECT_EQ(s.write("a\a\ab"), 2);
    EXPECT_EQ(s.rowText(1, 1, 3), "ab ");
    EXPECT_EQ(s.cursorCol(), 3);
}

TEST(Screen, WindowRelativePositions) {
    Screen s;
    s.gotoXY(30, 20);
    s.setWindow(5, 10, 40, 20);
    EXPECT_EQ(s.cursorCol(), 5);
    EXPECT_EQ(s.cursorRow(), 10);
    s.gotoXY(3, 2);
    EXPECT_EQ(s.cursorCol(), 7);
    EXPECT_EQ(s.cursorRow(), 11);
    EXPECT_EQ(s.whereX(), 3);
    EXPECT_EQ(s.whereY(), 2);
    s.gotoXY(37, 2); // column 41 of the screen lies outside
    EXPECT_EQ(s.whereX(), 3);
    s.write("\r");
    EXPECT_EQ(s.cursorCol(), 5);
    s.clearScreen();
    EXPECT_EQ(s.rowText(10, 4, 6), "   ");
}

TEST(Screen, OtherSizes) {
    Screen s(132, 50);
    s.gotoXY(132, 50);
    s.write("x");
    EXPECT_EQ(s.at(132, 49).ch, 'x');
    EXPECT_EQ(s.cursorRow(), 50);
    EXPECT_EQ(s.cursorCol(), 1);
}

TEST(Cp437, ControlGlyphsHouseAndHighHalf) {
    const std::u32string low = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
    for (int b = 1; b < 32; ++b) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(b)), low[b - 1]) << b;
    for (int b = 32; b < 127; ++b) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(b)), char32_t(b));
    EXPECT_EQ(cp437ToUnicode(0x7F), U'⌂');
    const std::pair<int, char32_t> high[] = {{0x80, U'Ç'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xB1, U'▒'},
                                             {0xB2, U'▓'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xDB, U'█'},
                                             {0xDC, U'▄'}, {0xDF, U'▀'}, {0xE1, U'ß'}, {0xFE, U'■'},
                                             {0xFF, U'\u00A0'}};
    for (auto [b, cp] : high) EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(b)), cp) << b;
}

TEST(Cp437, EveryByteRoundTrips) {
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(unicodeToCp437(cp437ToUnicode(static_cast<std::uint8_t>(b))), b) << b;
    EXPECT_EQ(unicodeToCp437(U' '), 0x20);
    EXPECT_EQ(unicodeToCp437(U'€'), -1);
}

TEST(Cp437, Utf8Forms) {
    const std::pair<int, const char*> cases[] = {{'A', "A"}, {0xE1, "\xC3\x9F"}, {0xDB, "\xE2\x96\x88"},
                                                 {0x01, "\xE2\x98\xBA"}, {0x00, " "}};
    for (auto [b, utf8] : cases) {
        std::string out = "x";
        appendCp437AsUtf8(out, static_cast<std::uint8_t>(b));
        EXPECT_EQ(out, std::string("x") + utf8) << b;
    }
}

} // namespace
} // namespace quillbox
