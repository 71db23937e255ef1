// The main menu's key handling and light bar on the memory console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "fixtures/key_script.h"

namespace quillbox {
namespace {

using test::Key;
using test::scan;
using test::script;

struct MenuCase {
    const char* name;
    std::vector<Key> keys;
    int choice;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuKeys : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuKeys, GiveTheChoice) {
    MemoryConsole& console = openMemoryConsole();
    script(console, GetParam().keys);
    EXPECT_EQ(showMainMenu(), GetParam().choice);
    EXPECT_FALSE(console.keysLeft()); // the menu ended on the last key, not before
}

constexpr int up = 72, down = 80, left = 75, right = 77;

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuKeys,
    ::testing::Values(
        MenuCase{"EnterTakesFirstItem", {{'\r'}}, 1},
        MenuCase{"LowerV", {{'v'}}, 1}, MenuCase{"UpperV", {{'V'}}, 1},
        MenuCase{"LowerD", {{'d'}}, 2}, MenuCase{"UpperD", {{'D'}}, 2},
        MenuCase{"LowerS", {{'s'}}, 3}, MenuCase{"UpperS", {{'S'}}, 3},
        MenuCase{"LowerQ", {{'q'}}, 4}, MenuCase{"UpperQ", {{'Q'}}, 4},
        MenuCase{"Escape", {{27}}, 4},
        MenuCase{"HotKeyWinsOverSelection", {scan(down), scan(down), {'v'}}, 1},
        MenuCase{"DownDownEnter", {scan(down), scan(down), {'\r'}}, 3},
        MenuCase{"UpAtFirstStays", {scan(up), {'\r'}}, 1},
        MenuCase{"DownAtLastStays", {scan(down), scan(down), scan(down), scan(down), scan(down), {'\r'}}, 4},
        MenuCase{"RightActsAsDown", {scan(right), {'\r'}}, 2},
        MenuCase{"LeftActsAsUp", {scan(down), scan(down), scan(left), {'\r'}}, 2},
        MenuCase{"BracketPrefixDown", {{'['}, {'P'}, {'\r'}}, 2},
        MenuCase{"BracketPrefixLowerCase", {{'['}, {'p'}, {'['}, {'m'}, {'['}, {'k'}, {'\r'}}, 2},
        MenuCase{"BracketPrefixUp", {{'['}, {'P'}, {'['}, {'H'}, {'\r'}}, 1},
        MenuCase{"OtherKeysIgnored", {{'x'}, {'1'}, {' '}, {8}, scan(59), {'\r'}}, 1},
        MenuCase{"PageDownIsQuit", {scan(81)}, 4},
        MenuCase{"DeleteIsSetup", {scan(83)}, 3},
        MenuCase{"F10IsDeleteAll", {scan(68)}, 2},
        MenuCase{"Scan86IsView", {scan(86)}, 1},
        MenuCase{"LowerCaseSecondCodeDoesNotEnd", {{'['}, {'q'}, {'['}, {'v'}, {'\r'}}, 1},
        MenuCase{"SecondCodeEnter", {scan(down), {'['}, {'\r'}}, 2},
        MenuCase{"SecondCodeEscape", {{0}, {27}}, 4},
        // Alt and a letter (0 and the letter's scan code), the hot-key letters among them, do nothing.
        MenuCase{"AltKeysIgnored", {scan(0x2F), scan(0x20), scan(0x1F), scan(0x10), scan(0x19), scan(0x32), {'\r'}}, 1},
        MenuCase{"SecondCodeIsNotAPrefix", {{'['}, {'['}, {'P'}, {'\r'}}, 1}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// Colours of the four items: the selected one light red on red, the others white on black.
void expectBar(int selected) {
    const char* texts[] = {" (V)iew messages on server  ", " (D)elete all messages      ",
                           " (S)etup program            ", " (Q)uit                     "};
    const Screen& s = consoleScreen();
    for (int item = 1; item <= 4; ++item) {
        const int row = 8 + item;
        EXPECT_EQ(s.rowText(row, 36, 63), texts[item - 1]);
        for (int col = 36; col <= 63; ++col) {
            EXPECT_EQ(s.at(col, row).fg, item == selected ? 12 : 15) << col << "," << row;
            EXPECT_EQ(s.at(col, row).bg, item == selected ? 4 : 0) << col << "," << row;
        }
        EXPECT_NE(s.at(35, row).bg, 4);
        EXPECT_NE(s.at(64, row).bg, 4);
    }
}

TEST(MenuScreen, BarFollowsSelectionAndCursorComesBack) {
    MemoryConsole& console = openMemoryConsole();
    bool hiddenWhileWaiting = false;
    int checks = 0;
    console.onExhausted = [&] {
        hiddenWhileWaiting = !consoleScreen().cursorVisible();
        if (checks++ == 0) {
            expectBar(1);
            console.special(down).special(down).special(up);
        } else {
            expectBar(2);
            console.keys("\r");
        }
    };
    EXPECT_EQ(showMainMenu(), 2);
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(hiddenWhileWaiting);
    EXPECT_TRUE(consoleScreen().cursorVisible());
    EXPECT_EQ(consoleScreen().foreground(), 15);
    EXPECT_EQ(consoleScreen().background(), 0);
    // The frame and the picture are under the menu.
    EXPECT_EQ(consoleScreen().at(1, 1).ch, 0xDC);
    EXPECT_EQ(consoleScreen().rowText(19, 29, 44), "Corvane.Ver 1.00");
}

TEST(MenuScreen, EachCallStartsAtFirstItem) {
    MemoryConsole& console = openMemoryConsole();
    console.special(down).special(down).keys("\r");
    EXPECT_EQ(showMainMenu(), 3);
    console.keys("\r");
    EXPECT_EQ(showMainMenu(), 1);
    expectBar(1);
}

} // namespace
} // namespace quillbox
