// The console front over the memory backend: presenting, keys, cursor, and the line editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "fixtures/key_script.h"

namespace quillbox {
namespace {

using test::Key;
using test::script;
using test::typed;
using test::operator+;

TEST(Console, OpenTakesBackendSizeAndStartColours) {
    struct Coloured : MemoryConsole {
        Coloured() : MemoryConsole(100, 40) {}
        std::uint8_t startForeground() const override { return 14; }
        std::uint8_t startBackground() const override { return 1; }
    };
    MemoryConsole& first = openMemoryConsole();
    consoleWrite(std::string_view("old"));
    setWindow(5, 5, 10, 10);
    openConsoleWith(std::make_unique<Coloured>());
    const Screen& s = consoleScreen();
    EXPECT_NE(consoleBackend(), &first);
    EXPECT_EQ(s.width(), 100);
    EXPECT_EQ(s.height(), 40);
    EXPECT_EQ(s.window().right, 100);
    EXPECT_EQ(s.window().bottom, 40);
    EXPECT_EQ(s.foreground(), 14);
    EXPECT_EQ(s.background(), 1);
    EXPECT_EQ(s.rowText(1, 1, 3), "   ");
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 1);
}

TEST(Console, EveryOperationPresents) {
    MemoryConsole& mc = openMemoryConsole();
    const std::vector<void (*)()> operations = {
        [] { consoleWrite(std::string_view("ab")); },
        [] { consoleWriteChar('c'); },
        [] { gotoXY(3, 3); },
        [] { clearScreen(); },
        [] { clearToLineEnd(); },
        [] { setWindow(1, 1, 80, 25); },
        [] { setTextColour(3); },
        [] { setTextBackground(3); },
        [] { hideCursor(); },
        [] { showCursor(); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const int before = mc.presents;
        operations[i]();
        EXPECT_EQ(mc.presents, before + 1) << "operation " << i;
    }
}

TEST(Console, WriteRecordsBytesAndBeepsPerBell) {
    MemoryConsole& mc = openMemoryConsole();
    consoleWrite(std::string_view("a\ab"));
    consoleWrite(std::string_view("\a"));
    EXPECT_EQ(mc.beeps, 2);
    EXPECT_EQ(mc.output, "a\ab\a");
    ASSERT_EQ(mc.writes.size(), 2u);
    EXPECT_EQ(mc.writes[0], "a\ab");
    EXPECT_EQ(consoleScreen().rowText(1, 1, 3), "ab ");
}

TEST(Console, KeyWithoutCharacterGivesZeroThenScanCode) {
    MemoryConsole& mc = openMemoryConsole();
    mc.special(75).keys("x");
    EXPECT_TRUE(waitForKeyMs(0));
    EXPECT_EQ(readKey(), 0);
    EXPECT_TRUE(waitForKeyMs(0));
    EXPECT_TRUE(waitForKeyMs(40));
    EXPECT_EQ(readKey(), 75);
    EXPECT_EQ(readKey(), 'x');
    EXPECT_FALSE(mc.keysLeft());
}

TEST(Console, IdlePollsFindNoKeyButReadKeyWaitsThroughThem) {
    MemoryConsole& mc = openMemoryConsole();
    mc.idle(2).keys("\xe1");
    EXPECT_FALSE(waitForKeyMs(0));
    EXPECT_FALSE(waitForKeyMs(40));
    EXPECT_TRUE(waitForKeyMs(0));
    mc.idle(3).keys("q");
    EXPECT_EQ(readKey(), 0xE1);
    EXPECT_EQ(readKey(), 'q');
}

TEST(Console, ExhaustedScriptCallsHookThenReadsEnter) {
    MemoryConsole& mc = openMemoryConsole();
    int calls = 0;
    mc.onExhausted = [&] {
        if (++calls == 1) mc.keys("k");
    };
    EXPECT_EQ(readKey(), 'k');
    EXPECT_EQ(readKey(), 13);
    EXPECT_TRUE(waitForKeyMs(0));
    EXPECT_EQ(calls, 3);
}

TEST(ConsoleDeathTest, ExhaustedScriptAbortsByDefault) {
    EXPECT_DEATH(
        {
            openMemoryConsole();
            readKey();
        },
        "script is empty");
}

TEST(Console, DelayPausesTheBackend) {
    MemoryConsole& mc = openMemoryConsole();
    delay(40);
    delay(255);
    EXPECT_EQ(mc.pauses, (std::vector<int>{40, 255}));
}

TEST(Console, HideShowPairLeavesCursorAsItWas) {
    openMemoryConsole();
    const Screen& s = consoleScreen();
    hideCursor();
    EXPECT_FALSE(s.cursorVisible());
    hideCursor();
    showCursor();
    EXPECT_TRUE(s.cursorVisible());
    showCursor();
    EXPECT_TRUE(s.cursorVisible());
}

struct LineCase {
    const char* name;
    std::vector<Key> keys;
    bool masked;
    std::string line;
    std::string row1; // the first columns of screen row 1 afterwards
    int endRow = 2;   // the cursor stands at column 1 of this row
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineEditor : public testing::TestWithParam<LineCase> {};

TEST_P(LineEditor, StoresAndEchoes) {
    const LineCase& c = GetParam();
    MemoryConsole& mc = openMemoryConsole();
    script(mc, c.keys);
    const ShortText got = c.masked ? readMaskedLine() : readLine();
    EXPECT_EQ(got.str(), c.line);
    EXPECT_EQ(consoleScreen().rowText(1, 1, static_cast<int>(c.row1.size())), c.row1);
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), c.endRow);
    EXPECT_FALSE(mc.keysLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditor,
    testing::Values(
        LineCase{"Plain", typed("abc\r"), false, "abc", "abc "},
        LineCase{"EnterAtOnce", typed("\r"), false, "", " "},
        LineCase{"BackspaceOnEmptyDoesNothing", typed("\b\bab\r"), false, "ab", "ab "},
        LineCase{"BackspaceErasesLast", typed("abc\bd\r"), false, "abd", "abd "},
        LineCase{"EscapeErasesAll", typed("abc\x1bx\r"), false, "x", "x   "},
        LineCase{"CursorKeysDoNothing",
                 typed("a") + std::vector<Key>{{75, true}, {77, true}, {72, true}} + typed("b\r"), false, "ab",
                 "ab "},
        LineCase{"OtherControlCodesIgnored", typed("a\x1a\t\x01" "b\r"), false, "ab", "ab "},
        LineCase{"HighBytesKept", typed("\x80\xff\r"), false, "\x80\xff", "\x80\xff "},
        LineCase{"MaskedEchoesStars", typed("pw\b1\r"), true, "p1", "** "},
        LineCase{"MaskedEscape", typed("secret\x1b" "ok\r"), true, "ok", "**    "},
        LineCase{"StopsAt126", typed(std::string(130, 'x') + "\r"), false, std::string(126, 'x'),
                 std::string(80, 'x'), 3}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LineEditorRoom, The127thCharacterIsNeitherStoredNorEchoed) {
    MemoryConsole& mc = openMemoryConsole();
    mc.keys(std::string(126, 'x') + "yz\r");
    EXPECT_EQ(readLine().str(), std::string(126, 'x'));
    EXPECT_EQ(consoleScreen().rowText(2, 1, 47), std::string(46, 'x') + " ");
    EXPECT_EQ(mc.output.find('y'), std::string::npos);
}

TEST(LineEditorWrap, BackspaceStopsAtWindowEdgeButDropsTheCharacter) {
    MemoryConsole& mc = openMemoryConsole();
    mc.keys(std::string(79, 'a') + "bc\b\b\r");
    const ShortText line = readLine();
    EXPECT_EQ(line.str(), std::string(79, 'a')); // both dropped from the line
    // The second Backspace could not reach back over the wrap: "b" stays on row 1, column 1 of row 2
    // was blanked twice.
    EXPECT_EQ(consoleScreen().rowText(1), std::string(79, 'a') + "b");
    EXPECT_EQ(consoleScreen().rowText(2, 1, 2), "  ");
    EXPECT_EQ(whereY(), 3);
}

TEST(LineEditorTypeAhead, DiscardedBeforeEachKeyWhenThePlatformDoes) {
    struct Discarding : MemoryConsole {
        int discards = 0;
        bool discardsTypeAhead() const override { return true; }
        void discardPendingKeys() override { ++discards; }
    };
    auto backend = std::make_unique<Discarding>();
    Discarding& d = *backend;
    openConsoleWith(std::move(backend));
    d.keys("ab\r");
    EXPECT_EQ(readLine().str(), "ab");
    EXPECT_EQ(d.discards, 3);

    MemoryConsole& keeping = openMemoryConsole();
    keeping.keys("ab\r");
    EXPECT_EQ(readLine().str(), "ab"); // the memory backend keeps type-ahead and is never asked
}

} // namespace
} // namespace quillbox
