// The console front over the memory backend: presenting, keys, cursor, and the line editor.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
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

// Output goes into the model at once and to the backend only when the program waits or flushes.
TEST(Console, OutputReachesTheBackendOnlyAtAWaitOrFlush) {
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
    struct Flush {
        const char* name;
        std::function<void(MemoryConsole&)> run;
    };
    const Flush flushes[] = {
        {"flushConsole", [](MemoryConsole&) { flushConsole(); }},
        {"waitForKeyMs", [](MemoryConsole& mc) { mc.idle(); waitForKeyMs(40); }},
        {"readKey", [](MemoryConsole& mc) { mc.keys("k"); readKey(); }},
        {"readLine", [](MemoryConsole& mc) { mc.keys("\r"); readLine(); }},
        {"delay", [](MemoryConsole&) { delay(40); }},
    };
    for (const Flush& flush : flushes) {
        MemoryConsole& mc = openMemoryConsole();
        for (auto operation : operations) operation();
        gotoXY(3, 3);
        consoleWrite(std::string_view(flush.name));
        EXPECT_EQ(mc.presents, 0) << flush.name;
        flush.run(mc);
        EXPECT_GE(mc.presents, 1) << flush.name;
        EXPECT_EQ(mc.shown.rowText(3, 3, 2 + static_cast<int>(std::string_view(flush.name).size())), flush.name)
            << "the backend is given the model as it stands";
        flushConsole(); // the line editor's CR LF
        const int presents = mc.presents;
        flushConsole();
        mc.idle();
        waitForKeyMs(40);
        EXPECT_EQ(mc.presents, presents) << flush.name << ": nothing new, nothing presented";
    }
}

// A counter at (50, 14) drawn through a progress on a clock of the test's own.
class Progress : public testing::Test {
public:
    MemoryConsole* mc = &openMemoryConsole();
    long long nowMs = 0;
    std::vector<int> drawn;
    std::optional<ConsoleProgress> progress{std::in_place, 20, [this] { return nowMs; }};

    void show(int n, long long atMs) {
        nowMs = atMs;
        progress->show([this, n] {
            drawn.push_back(n);
            gotoXY(50, 14);
            consoleWrite(std::to_string(n));
        });
    }
};

TEST_F(Progress, DrawsAtMostOncePerIntervalAndTheLatestWhenDue) {
    show(1, 0);
    show(2, 5);
    show(3, 19);
    EXPECT_EQ(drawn, (std::vector<int>{1})) << "the first state at once, the next ones held back";
    show(4, 20);
    EXPECT_EQ(drawn, (std::vector<int>{1, 4})) << "due again: the latest, the held-back 3 dropped";
    show(5, 25);
    nowMs = 39;
    flushConsole();
    EXPECT_EQ(drawn, (std::vector<int>{1, 4})) << "a flush before the interval sends the state drawn last";
    EXPECT_EQ(mc->shown.rowText(14, 50, 50), "4");
    nowMs = 40;
    flushConsole();
    EXPECT_EQ(drawn, (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(mc->shown.rowText(14, 50, 50), "5");
}

// Whatever comes after a held-back state, the state is drawn first, so the screen never shows less than
// the program drew and everything drawn later lands where it would have without the holding back.
TEST_F(Progress, HeldStateIsDrawnBeforeAnythingElseHappens) {
    struct Next {
        const char* what;
        std::function<void(Progress&)> run;
    };
    const Next nexts[] = {
        {"a write", [](Progress&) { consoleWrite(std::string_view("x")); }},
        {"a cursor move", [](Progress&) { gotoXY(1, 1); }},
        {"a cursor query", [](Progress&) { EXPECT_EQ(whereX(), 51); }},
        {"a clear", [](Progress&) { clearScreen(); }},
        {"a wait for a key", [](Progress& p) { p.mc->idle(); waitForKeyMs(40); }},
        {"a key read", [](Progress& p) { p.mc->keys("k"); readKey(); }},
        {"a delay", [](Progress&) { delay(10); }},
        {"the end of the progress", [](Progress& p) { p.progress.reset(); }},
        {"another progress", [](Progress&) { ConsoleProgress other; other.show([] { consoleWrite("o"); }); }},
        {"a new console", [](Progress&) { openMemoryConsole(); }},
    };
    for (const Next& next : nexts) {
        mc = &openMemoryConsole();
        drawn.clear();
        progress.emplace(20, [this] { return nowMs; });
        show(1, 0);
        show(2, 5);
        next.run(*this);
        EXPECT_EQ(drawn, (std::vector<int>{1, 2})) << next.what;
    }
    // The held state went in before the write, at its own place.
    openMemoryConsole();
    progress.emplace(20, [this] { return nowMs; });
    show(1, 0);
    show(2, 5);
    consoleWrite(std::string_view("x"));
    EXPECT_EQ(consoleScreen().rowText(14, 50, 51), "2x");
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

TEST(Console, GlyphCallDrawsEveryByteAsACellAndActsOnNone) {
    MemoryConsole& mc = openMemoryConsole();
    setWindow(11, 3, 20, 4); // ten columns, two rows: the wrap and the scroll of the window
    std::string all;
    for (int b = 0; b < 32; ++b) all += static_cast<char>(b);
    all += '\x7f';
    consoleWriteGlyphs(all);
    EXPECT_EQ(mc.beeps, 0);
    // 33 bytes in rows of ten: the first two rows scrolled out, the window's rows hold bytes 20-29 and 30-32.
    const Screen& s = consoleScreen();
    for (int i = 20; i < 33; ++i) {
        const int col = 11 + i % 10, row = i < 30 ? 3 : 4;
        EXPECT_EQ(s.at(col, row).ch, static_cast<std::uint8_t>(all[static_cast<std::size_t>(i)])) << i;
    }
    EXPECT_EQ(s.rowText(4, 14, 20), std::string(7, ' '));
    EXPECT_EQ(s.rowText(2), std::string(80, ' ')) << "nothing outside the window";
    EXPECT_EQ(whereX(), 4);
    EXPECT_EQ(whereY(), 2);
    ASSERT_EQ(mc.writes.size(), 1u);
    EXPECT_EQ(mc.writes[0], all);
}

TEST(Console, EscapeIsTakenOnlyWhenItIsTheNextKey) {
    MemoryConsole& mc = openMemoryConsole();
    mc.onExhausted = [] { ADD_FAILURE() << "the look must not wait for a key"; };
    EXPECT_FALSE(takeEscapeIfWaiting()) << "nothing typed";
    mc.idle().keys("y\x1b").special(1).keys("\x1b");
    EXPECT_FALSE(takeEscapeIfWaiting()) << "a poll that finds nothing";
    EXPECT_FALSE(takeEscapeIfWaiting()) << "'y' first";
    EXPECT_EQ(readKey(), 'y');
    EXPECT_TRUE(takeEscapeIfWaiting());
    EXPECT_EQ(readKey(), 0);
    EXPECT_FALSE(takeEscapeIfWaiting()) << "the held second code of a key without a character";
    EXPECT_EQ(readKey(), 1);
    EXPECT_TRUE(takeEscapeIfWaiting());
    EXPECT_FALSE(mc.keysLeft());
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


// Work out of sight leaves the screen, the model and the key script as they were.
TEST(ConsoleOutOfSight, NothingReachesTheScreenAndNoKeyIsTaken) {
    MemoryConsole& mc = openMemoryConsole();
    gotoXY(3, 4);
    consoleWrite(std::string_view("seen"));
    mc.keys("x");
    const int presents = mc.presents;
    {
        ConsoleOutOfSight unseen;
        EXPECT_EQ(mc.presents, presents + 1); // what was drawn before is on the screen meanwhile
        clearScreen();
        consoleWrite(std::string_view("unseen"));
        EXPECT_EQ(readKey(), 13); // no keyboard: nothing waits, nothing is taken
        EXPECT_TRUE(waitForKeyMs(40));
        flushConsole();
    }
    EXPECT_EQ(mc.presents, presents + 1);
    EXPECT_EQ(mc.output, "seen");
    EXPECT_EQ(mc.shown.rowText(4, 3, 6), "seen");
    EXPECT_EQ(consoleScreen().rowText(4, 3, 6), "seen");
    EXPECT_EQ(consoleScreen().rowText(1).find("unseen"), std::string::npos);
    EXPECT_EQ(whereX(), 7);
    EXPECT_EQ(whereY(), 4);
    EXPECT_EQ(readKey(), 'x');
    consoleWrite(std::string_view("!"));
    flushConsole();
    EXPECT_EQ(mc.shown.rowText(4, 3, 7), "seen!");
}

} // namespace
} // namespace quillbox
