// The continue prompt, the spinner and the Yes/No light bar, driven by scripted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "fixtures/key_script.h"
#include "terminal/prompts.h"

namespace quillbox {
namespace {

using test::Key;
using test::runs;
using test::script;
using test::typed;
using test::operator+;

const std::string promptShown = "Hit [ENTER] to continue.";

// The output after the continue prompt's last character: the spinner characters drawn.
std::string spinnerDrawn(const MemoryConsole& mc) {
    const auto at = mc.output.find("ontinue.");
    return at == std::string::npos ? "<no prompt>" : mc.output.substr(at + 8);
}

TEST(WaitForEnter, PromptOnBlackWhileWaiting) {
    MemoryConsole& mc = openMemoryConsole();
    setTextBackground(2);
    setTextColour(14);
    Screen seen;
    int seenX = 0, seenY = 0;
    mc.onExhausted = [&] {
        seen = consoleScreen();
        seenX = whereX();
        seenY = whereY();
        mc.keys("\r");
    };
    waitForEnter();
    EXPECT_EQ(seen.rowText(23, 30, 54), promptShown + "\xB3");
    const std::vector<std::uint8_t> fg = {12, 4, 4, 4, 15, 11, 11, 11, 11, 11, 15, 15, 12, 4, 4, 12,
                                          4,  4, 4, 4, 4,  4,  4,  4,  7};
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(seen.at(30 + i, 23).fg, fg[static_cast<std::size_t>(i)]) << "column " << 30 + i;
        EXPECT_EQ(seen.at(30 + i, 23).bg, 0) << "column " << 30 + i;
    }
    EXPECT_EQ(seenX, 54);
    EXPECT_EQ(seenY, 23);
}

TEST(WaitForEnter, EnterTypedAheadEndsAfterOneStepAndLeavesRowBlank) {
    MemoryConsole& mc = openMemoryConsole();
    setWindow(2, 2, 40, 10);
    setTextBackground(4);
    mc.keys("\r");
    waitForEnter();
    EXPECT_EQ(spinnerDrawn(mc), "\xB3");
    EXPECT_EQ(mc.waits, (std::vector<int>{40}));
    const Screen& s = consoleScreen();
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(s.at(col, 23), (Cell{' ', 7, 0})) << col;
    EXPECT_EQ(s.window().left, 1);
    EXPECT_EQ(s.window().bottom, 25);
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 23);
    EXPECT_EQ(s.foreground(), 7);
    EXPECT_EQ(s.background(), 0);
}

TEST(WaitForEnter, OtherKeysAndCursorKeysLeaveThePrompt) {
    MemoryConsole& mc = openMemoryConsole();
    mc.keys("x").special(75).idle(2).keys("\r");
    waitForEnter();
    // One character per key ("x", the 0, the held 75, Enter), the idle polls turning it on.
    EXPECT_EQ(spinnerDrawn(mc), "\xB3\xB3\xB3\xB3/\xC4");
    EXPECT_EQ(mc.beeps, 0);
    EXPECT_FALSE(mc.keysLeft());
}

TEST(SpinWait, TurnsInPlaceUntilAKeyAndGivesIt) {
    MemoryConsole& mc = openMemoryConsole();
    setTextColour(11);
    gotoXY(10, 5);
    mc.idle(5).keys("a");
    EXPECT_EQ(spinWait(40), 'a');
    EXPECT_EQ(mc.output, "\xB3/\xC4\\\xB3/");
    EXPECT_EQ(mc.waits, std::vector<int>(6, 40)); // each step waits on the input, not in a sleep
    EXPECT_TRUE(mc.pauses.empty());
    EXPECT_EQ(consoleScreen().at(10, 5), (Cell{'/', 11, 0}));
    EXPECT_EQ(consoleScreen().at(11, 5).ch, ' ');
    EXPECT_EQ(whereX(), 10);
    EXPECT_EQ(whereY(), 5);
}

TEST(SpinWait, KeyWithoutCharacterGivesZeroThenCode) {
    MemoryConsole& mc = openMemoryConsole();
    mc.special(80);
    EXPECT_EQ(spinWait(40), 0);
    EXPECT_EQ(spinWait(40), 80);
    EXPECT_EQ(mc.output, "\xB3\xB3");
}

struct YesNoCase {
    const char* name;
    std::vector<Key> keys;
    bool yes;
};

void PrintTo(const YesNoCase& c, std::ostream* os) { *os << c.name; }

const ShortText yesBar = "|18|12 Yes |16 |01No ";
const ShortText noBar = "|16|01 Yes |17 |12No |16";

class AskYesNo : public testing::TestWithParam<YesNoCase> {};

TEST_P(AskYesNo, Answers) {
    const YesNoCase& c = GetParam();
    MemoryConsole& mc = openMemoryConsole();
    const int readKeys = script(mc, c.keys);
    gotoXY(1, 10);
    EXPECT_EQ(askYesNo("Delete?", yesBar, noBar), c.yes);
    EXPECT_FALSE(mc.keysLeft());
    EXPECT_EQ(runs(10, 1, 18), c.yes ? "Delete? {9/0} Yes {12/2} {12/0}No {1/0} {7/0}"
                                     : "Delete? {9/0} Yes {1/0} {1/1}No {12/1} {7/0}");
    // A redraw after every key read: nine backspaces, then a bar.
    int redraws = 0;
    for (auto at = mc.output.find("\b\b\b\b\b\b\b\b\b "); at != std::string::npos;
         at = mc.output.find("\b\b\b\b\b\b\b\b\b ", at + 1))
        ++redraws;
    EXPECT_EQ(redraws, readKeys);
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 11);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AskYesNo,
    testing::Values(YesNoCase{"EnterAlone", typed("\r"), true},
                    YesNoCase{"SpaceSpace", typed("  \r"), true},
                    YesNoCase{"Space", typed(" \r"), false},
                    YesNoCase{"LowerN", typed("n\r"), false},
                    YesNoCase{"LowerYAfterNo", typed("ny\r"), true},
                    YesNoCase{"CursorRight", std::vector<Key>{{77, true}} + typed("\r"), false},
                    YesNoCase{"CursorLeftAfterNo", typed(" ") + std::vector<Key>{{75, true}} + typed("\r"), true},
                    YesNoCase{"AnsiLeftAfterNo", typed(" \x1b[D\r"), true},
                    YesNoCase{"AnsiRight", typed("\x1b[C\r"), false},
                    YesNoCase{"Keypad", typed("64\r"), true},
                    YesNoCase{"KeypadRight", typed("46\r"), false},
                    YesNoCase{"KmLetters", typed("km\r"), false},
                    YesNoCase{"MeaninglessKeyChangesNothing", typed("X\r"), true},
                    YesNoCase{"MeaninglessKeyKeepsNo", typed(" X\r"), false}),
    [](const testing::TestParamInfo<YesNoCase>& info) { return std::string(info.param.name); });

TEST(AskYesNoLine, NextOutputStartsBelowTheBar) {
    MemoryConsole& mc = openMemoryConsole();
    mc.keys("\r");
    gotoXY(5, 3);
    askYesNo("|14Own colours?", yesBar, noBar);
    consoleWrite(std::string_view("next"));
    EXPECT_EQ(consoleScreen().rowText(4, 1, 4), "next");
    EXPECT_EQ(consoleScreen().at(5, 3).fg, 14); // the question's own code wins over "|09"
    EXPECT_EQ(consoleScreen().foreground(), 1); // the Yes bar's last code stays in force
}


// A question whose Yes destroys something takes only keys pressed once it is shown: keys typed ahead
// (before the idle mark in the script) are dropped, the second code of a key with them.
struct FreshKeysCase {
    const char* name;
    bool freshKeysOnly;
    bool typedAheadScan; // a key without a character typed ahead: its second code is held after readKey
    bool yes;
};

class AskYesNoFreshKeys : public testing::TestWithParam<FreshKeysCase> {};

TEST_P(AskYesNoFreshKeys, TypedAheadEnterAnswersOnlyWhenAllowed) {
    const FreshKeysCase& c = GetParam();
    MemoryConsole& mc = openMemoryConsole();
    if (c.typedAheadScan) {
        mc.special(77); // cursor right: would choose No
        EXPECT_EQ(readKey(), 0); // its scan code is held for the next read
    }
    mc.keys("\r").idle().keys("n\r"); // Enter typed ahead; "n" and Enter pressed after the question
    EXPECT_EQ(askYesNo("Delete all?", yesBar, noBar, c.freshKeysOnly), c.yes);
    EXPECT_EQ(mc.keysLeft(), !c.freshKeysOnly);
    EXPECT_EQ(mc.discards, c.freshKeysOnly ? 1 : 0);
    // The question was on the screen before the keys were dropped.
    if (c.freshKeysOnly) {
        EXPECT_EQ(mc.shown.rowText(1, 1, 11), "Delete all?");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AskYesNoFreshKeys,
    testing::Values(FreshKeysCase{"TypedAheadEnterAnswersAnOrdinaryQuestion", false, false, true},
                    FreshKeysCase{"TypedAheadEnterIsDropped", true, false, false},
                    FreshKeysCase{"HeldScanCodeIsDroppedToo", true, true, false},
                    FreshKeysCase{"HeldScanCodeAnswersAnOrdinaryQuestion", false, true, false}),
    [](const testing::TestParamInfo<FreshKeysCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
