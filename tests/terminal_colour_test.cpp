// The colour-code writer: cells and colours on the model, and one console write per plain run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "fixtures/key_script.h"

namespace quillbox {
namespace {

using test::runs;

// What was drawn on row 1 up to the cursor.
std::string drawn() { return runs(1, 1, whereX() - 1); }

struct ColourCase {
    const char* name;
    std::string text;
    std::string shown;                 // runs(), see above
    std::vector<std::string> writes;   // one per plain run
    int fg, bg;                        // colours in force afterwards
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourWriter : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourWriter, Writes) {
    const ColourCase& c = GetParam();
    MemoryConsole& mc = openMemoryConsole();
    setTextColour(3); // start colours that no code in the table gives by accident
    setTextBackground(5);
    writeColour(ShortText(c.text));
    EXPECT_EQ(whereY(), 1);
    EXPECT_EQ(drawn(), c.shown);
    EXPECT_EQ(mc.writes, c.writes);
    EXPECT_EQ(consoleScreen().foreground(), c.fg);
    EXPECT_EQ(consoleScreen().background(), c.bg);
}

using W = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Readings, ColourWriter,
    testing::Values(
        ColourCase{"ContinuePrompt", "|16|12H|04it |15[|11ENTER|15] |12t|04o |12c|04ontinue.|07",
                   "H{12/0}it {4/0}[{15/0}ENTER{11/0}] {15/0}t{12/0}o {4/0}c{12/0}ontinue.{4/0}",
                   W{"H", "it ", "[", "ENTER", "] ", "t", "o ", "c", "ontinue."}, 7, 0},
        ColourCase{"Arrow", "|16|14->|07 ", "->{14/0} {7/0}", W{"->", " "}, 7, 0},
        ColourCase{"YesBar", "|18|12 Yes |16 |01No ", " Yes {12/2} {12/0}No {1/0}", W{" Yes ", " ", "No "}, 1,
                   0},
        ColourCase{"NoBar", "|16|01 Yes |17 |12No |16", " Yes {1/0} {1/1}No {12/1}", W{" Yes ", " ", "No "}, 12,
                   0},
        ColourCase{"NoBarsUnchanged", "plain text", "plain text{3/5}", W{"plain text"}, 3, 5},
        ColourCase{"OnlyACode", "|07", "", W{}, 7, 5},
        ColourCase{"Reset", "a|00b", "a{3/5}b{7/0}", W{"a", "b"}, 7, 0},
        ColourCase{"ThirtyTwoAndUpArePlain", "|45|32x", "|45|32x{3/5}", W{"|45|32x"}, 3, 5},
        ColourCase{"LettersArePlain", "|ab|CR", "|ab|CR{3/5}", W{"|ab|CR"}, 3, 5},
        ColourCase{"TwoBarsBeforeACode", "||12x", "|{3/5}x{12/5}", W{"|", "x"}, 12, 5},
        ColourCase{"BarLast", "x|", "x|{3/5}", W{"x|"}, 3, 5},
        ColourCase{"BarLastButOne", "x|1", "x|1{3/5}", W{"x|1"}, 3, 5},
        ColourCase{"CodeAtTheEnd", "x|12", "x{3/5}", W{"x"}, 12, 5},
        ColourCase{"SpaceAndDigit", "| 9x", "x{9/5}", W{"x"}, 9, 5},
        ColourCase{"PlusAndDigit", "|+9x", "x{9/5}", W{"x"}, 9, 5},
        ColourCase{"MinusZeroResets", "|-0x", "x{7/0}", W{"x"}, 7, 0},
        ColourCase{"HexDigit", "|$Fx|$ay", "x{15/5}y{10/5}", W{"x", "y"}, 10, 5},
        ColourCase{"MinusDigitIsNoCode", "|-1x", "|-1x{3/5}", W{"|-1x"}, 3, 5},
        ColourCase{"DigitThenSpaceFails", "|1 x", "|1 x{3/5}", W{"|1 x"}, 3, 5},
        ColourCase{"NothingAfterSpacesSignOrDollar", "|  |+ |$ ", "|  |+ |$ {3/5}", W{"|  |+ |$ "}, 3, 5},
        ColourCase{"BackgroundsWrapAfterEight", "|20a|24b|31c|23d", "a{3/4}b{3/0}cd{3/7}",
                   W{"a", "b", "c", "d"}, 3, 7},
        ColourCase{"CodesOffAndOn", "|\x0e\x0f|12|cr|\x0f\x0e|12x", "|12|cr{3/5}x{12/5}", W{"|12|cr", "x"}, 12, 5},
        ColourCase{"SwitchesActWhileOff", "|\x0e\x0f|\x0e\x0f|\x0f\x0e|05x", "x{5/5}", W{"x"}, 5, 5},
        ColourCase{"StaysOffToTheEnd", "|\x0e\x0f" "a|01b", "a|01b{3/5}", W{"a|01b"}, 3, 5}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(ColourWriterCalls, EveryCallStartsWithCodesOn) {
    openMemoryConsole();
    writeColour("|\x0e\x0f|12");
    writeColour("|12x");
    EXPECT_EQ(drawn(), "|12{7/0}x{12/0}");
}

TEST(ColourWriterCalls, LineEndCode) {
    MemoryConsole& mc = openMemoryConsole();
    gotoXY(5, 1);
    writeColour("ab|crcd");
    EXPECT_EQ(consoleScreen().rowText(1, 5, 6), "ab");
    EXPECT_EQ(consoleScreen().rowText(2, 1, 3), "cd ");
    EXPECT_EQ(whereX(), 3);
    EXPECT_EQ(whereY(), 2);
    EXPECT_EQ(mc.output, "ab\r\ncd");
}

TEST(ColourWriterCalls, EmptyTexts) {
    MemoryConsole& mc = openMemoryConsole();
    writeColour("");
    EXPECT_TRUE(mc.writes.empty());
    writeColourLine("");
    EXPECT_EQ(mc.writes, W{"\r\n"});
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 2);
}

TEST(ColourWriterCalls, LongestTextIsOneRun) {
    MemoryConsole& mc = openMemoryConsole();
    writeColourLine(ShortText(std::string(300, 'x')));
    ASSERT_EQ(mc.writes.size(), 2u);
    EXPECT_EQ(mc.writes[0], std::string(255, 'x'));
    EXPECT_EQ(whereY(), 5);
}

} // namespace
} // namespace quillbox
