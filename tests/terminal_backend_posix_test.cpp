// The POSIX console backend in a real pseudo-terminal: what the user sees, the keys, and the terminal left
// as it was found on every way out. Also the plain-text backend when output is not a terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>
#include <string>

#include "fixtures/pty_session_posix.h"
#include "support/runtime.h"
#include "terminal/console.h"
#include "terminal/colour.h"
#include "terminal/console_plain.h"
#include "terminal/frame.h"
#include "terminal/prompts.h"

namespace quillbox {
namespace {

using test::PtySession;

// The console's text output (a literal would also fit the ShortText overload).
void put(std::string_view bytes) { consoleWrite(bytes); }

// The child's side: a coloured screen, then it waits for keys and writes their codes until "q".
int showScreenAndEchoKeys() {
    openConsole();
    clearScreen();
    setTextColour(14);
    setTextBackground(1);
    gotoXY(3, 2);
    put("Hi \xdb\xb0");
    setTextColour(7);
    setTextBackground(0);
    gotoXY(1, 4);
    put("ready\r\n");
    for (;;) {
        std::uint8_t key = readKey();
        if (key == 'q') endProgram(0);
        if (key == 'b') put("\a");
        std::string line = "key "; // appended, not "key " + ...: GCC 12 -O3 warns falsely on that
        line += std::to_string(key);
        line += "\r\n";
        put(line);
    }
}

bool rawNow(const PtySession& s) {
    termios t{};
    return s.terminalMode(t) && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST(PosixConsole, ShowsCellsAndColoursAndRestoresOnNormalEnd) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys));
    ASSERT_TRUE(s.waitForText("ready", 3000)) << s.screen().screenText();
    EXPECT_EQ(s.screen().rowText(2), "  Hi █░");
    for (int col = 3; col <= 7; ++col) {
        EXPECT_EQ(s.screen().cell(col, 2).fg, 14) << col;
        EXPECT_EQ(s.screen().cell(col, 2).bg, 1) << col;
    }
    EXPECT_EQ(s.screen().cell(1, 1).fg, 7);
    EXPECT_FALSE(s.screen().cell(1, 1).defaultBg) << "colours are set, not left to the terminal";
    EXPECT_TRUE(s.screen().autowrapOff());
    EXPECT_TRUE(rawNow(s));

    s.send("b");
    ASSERT_TRUE(s.waitForText("key 98", 3000));
    EXPECT_EQ(s.screen().bells(), 1);

    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
    EXPECT_TRUE(s.terminalRestored());
    EXPECT_FALSE(s.screen().autowrapOff());
    EXPECT_TRUE(s.screen().cursorVisible());
    EXPECT_TRUE(s.screen().contains("Hi █░")) << "the screen stays as the program left it";
    EXPECT_EQ(s.screen().cursorCol(), 1);
    EXPECT_EQ(s.screen().cursorRow(), 6) << "below the last output line";
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows; // what the child writes, from row 5 on
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PtyKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PtyKeys, ArriveAsConsoleCodes) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys));
    ASSERT_TRUE(s.waitForText("ready", 3000));
    s.send(GetParam().bytes);
    const auto& rows = GetParam().rows;
    EXPECT_TRUE(s.waitUntil(
        [&] {
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (s.screen().rowText(5 + static_cast<int>(i)) != rows[i]) return false;
            return true;
        },
        3000))
        << s.screen().screenText();
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PtyKeys,
    ::testing::Values(KeyCase{"CursorUp", "\x1b[A", {"key 0", "key 72"}},
                      KeyCase{"Ss3Left", "\x1bOD", {"key 0", "key 75"}},
                      KeyCase{"LoneEscape", "\x1b", {"key 27"}}, KeyCase{"EnterIsCr", "\r", {"key 13"}},
                      KeyCase{"Backspace", "\x7f", {"key 8"}}, KeyCase{"Utf8", "\xc3\xa9", {"key 130"}},
                      KeyCase{"PastedLine", "ok\r", {"key 111", "key 107", "key 13"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    int sig;
    const char* bytes; // sent instead of the signal when not empty (Ctrl-C at the keyboard, "a": abort())
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class PtySignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(PtySignals, RestoreTheTerminalAndEndWithTheSignal) {
    PtySession s;
    ASSERT_TRUE(s.startFunction([] {
        openConsole();
        hideCursor();
        put("waiting");
        for (;;)
            if (readKey() == 'a') std::abort();
        return 0;
    }));
    ASSERT_TRUE(s.waitForText("waiting", 3000));
    ASSERT_TRUE(rawNow(s));
    EXPECT_FALSE(s.screen().cursorVisible());
    if (*GetParam().bytes) s.send(GetParam().bytes);
    else s.signal(GetParam().sig);
    const std::optional<int> end = s.waitForExit(3000);
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's own handler came first for faults: the program ends through its report instead.
    if (GetParam().sig == SIGSEGV || GetParam().sig == SIGBUS) EXPECT_TRUE(end && *end != 0);
    else EXPECT_EQ(end, 128 + GetParam().sig);
#else
    EXPECT_EQ(end, 128 + GetParam().sig);
#endif
    EXPECT_TRUE(s.terminalRestored());
    EXPECT_TRUE(s.screen().cursorVisible());
    EXPECT_FALSE(s.screen().autowrapOff());
    EXPECT_NE(s.output().rfind("\x1b[0m"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, PtySignals,
                         ::testing::Values(SignalCase{"Term", SIGTERM, ""}, SignalCase{"Hangup", SIGHUP, ""},
                                           SignalCase{"CtrlC", SIGINT, "\x03"},
                                           SignalCase{"Segfault", SIGSEGV, ""}, SignalCase{"BusError", SIGBUS, ""},
                                           SignalCase{"AbortSignal", SIGABRT, ""},
                                           SignalCase{"AbortCalled", SIGABRT, "a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output written after the first time marker appeared in it; empty when it never did.
std::string outputAfter(const PtySession& s, std::string_view marker, std::size_t from = 0) {
    const std::size_t at = s.output().find(marker, from);
    return at == std::string::npos ? std::string() : s.output().substr(at + marker.size());
}

TEST(PosixConsole, CtrlZPutsTheTerminalBackAndGoingOnRedrawsInRawMode) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys));
    ASSERT_TRUE(s.waitForText("ready", 3000));
    const std::size_t before = s.output().size();
    // The test's child is an orphaned process group, which a stop from the keyboard does not stop: the
    // handler puts the terminal back, the stop is skipped, and the program goes on as after "fg".
    s.send("\x1a");
    ASSERT_TRUE(s.waitUntil([&] { return outputAfter(s, "\x1b[?7h", before).find("ready") != std::string::npos; },
                            3000))
        << "the terminal was put back (autowrap on), then the screen drawn again";
    EXPECT_TRUE(rawNow(s));
    EXPECT_TRUE(s.screen().autowrapOff());
    s.send("x");
    ASSERT_TRUE(s.waitForText("key 120", 3000)) << "keys still come one by one";
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
    EXPECT_TRUE(s.terminalRestored());
}

TEST(PosixConsole, ContinuedAfterAStopFromOutsideTakesRawModeAgainAndRedraws) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys));
    ASSERT_TRUE(s.waitForText("ready", 3000));
    ASSERT_TRUE(s.signal(SIGSTOP));
    // What a shell does while the program is stopped: its own mode back on the terminal, its own output.
    ASSERT_EQ(tcsetattr(s.masterFd(), TCSANOW, &s.startMode()), 0);
    const std::size_t before = s.output().size();
    ASSERT_TRUE(s.signal(SIGCONT));
    ASSERT_TRUE(s.waitUntil([&] { return rawNow(s) && outputAfter(s, "\x1b[2J", before).find("ready") != std::string::npos; },
                            3000))
        << s.screen().screenText();
    EXPECT_EQ(s.screen().rowText(2), "  Hi █░");
    EXPECT_EQ(s.screen().cell(3, 2).bg, 1);
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
}

void resizeTerminal(const PtySession& s, int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(s.masterFd(), TIOCSWINSZ, &ws), 0); // the kernel sends the resize signal
}

constexpr std::string_view smallNotice = "Please make the terminal at least 80x25";

TEST(PosixConsole, SmallTerminalShowsOnlyTheNoticeUntilItIsBigEnough) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys, 40, 10));
    ASSERT_TRUE(s.waitForText(smallNotice, 3000)) << s.screen().screenText();
    EXPECT_EQ(s.output().find("ready"), std::string::npos) << "the screen is not drawn into a small terminal";
    s.send("x"); // the program goes on behind the notice
    s.pump(300);
    EXPECT_EQ(s.output().find("key 120"), std::string::npos);
    const std::size_t before = s.output().size();
    resizeTerminal(s, 100, 30);
    // Row 25 is the last the model has: drawn at the top left, as in an 80x25 terminal.
    ASSERT_TRUE(s.waitUntil(
        [&] {
            const std::string redraw = outputAfter(s, "\x1b[2J", before);
            return redraw.find("key 120") != std::string::npos && redraw.find("\x1b[25;1H") != std::string::npos;
        },
        3000))
        << "grown big enough, the whole model is drawn";
    s.pump(100);
    const std::string redraw = outputAfter(s, "\x1b[2J", before);
    EXPECT_EQ(redraw.find("\x1b[26;"), std::string::npos) << "the model stays 80x25";
    EXPECT_EQ(redraw.find(";81H"), std::string::npos);
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
}

TEST(PosixConsole, ResizeRedrawsAndShrinkingBelowTheSizeShowsTheNotice) {
    PtySession s;
    ASSERT_TRUE(s.startFunction(showScreenAndEchoKeys));
    ASSERT_TRUE(s.waitForText("ready", 3000));
    std::size_t before = s.output().size();
    resizeTerminal(s, 90, 30);
    ASSERT_TRUE(s.waitUntil([&] { return outputAfter(s, "\x1b[2J", before).find("ready") != std::string::npos; },
                            3000))
        << "a resize draws the screen again";
    EXPECT_EQ(s.screen().rowText(2), "  Hi █░");
    before = s.output().size();
    resizeTerminal(s, 79, 25);
    ASSERT_TRUE(s.waitUntil([&] { return outputAfter(s, "", before).find(smallNotice) != std::string::npos; }, 3000));
    EXPECT_TRUE(s.screen().contains(smallNotice));
    EXPECT_FALSE(s.screen().contains("Hi")) << "the notice alone";
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
    EXPECT_TRUE(s.terminalRestored());
}

// The write calls a process has made, as the kernel counts them; -1 when unknown.
long writeCallsOf(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") return value;
    }
    return -1;
}

// AddressSanitizer probes memory by writing to a pipe of its own, and the kernel counts those writes with
// the terminal's: there only the bytes that reach the terminal are checked.
#ifdef __SANITIZE_ADDRESS__
constexpr bool onlyTerminalWrites = false;
#else
constexpr bool onlyTerminalWrites = true;
#endif

// A message screen as the mailbox draws one: the frame, nine labelled fields, the prompt.
void messageScreen(const char* subject) {
    clearScreen();
    drawFrame();
    for (int row = 5; row <= 13; ++row) {
        gotoXY(5, static_cast<std::uint8_t>(row));
        writeColour("|12F|04ield " + std::to_string(row) + ": |15");
        gotoXY(30, static_cast<std::uint8_t>(row));
        put(row == 7 ? std::string(subject) : "value of row " + std::to_string(row));
    }
    gotoXY(21, 22);
    writeColour("|15(|12D|15)|04elete From Server, |15<|12CR|15> |04Next Message|07: ");
}

// The child writes only to the terminal, so its write calls are the terminal's.
TEST(PosixConsole, OneWritePerScreenHoldingOnlyWhatChanged) {
    PtySession s;
    ASSERT_TRUE(s.startFunction([]() -> int {
        openConsole();
        messageScreen("First subject");
        readKey();
        messageScreen("Second subject"); // everything drawn again, one field different
        readKey();
        for (int i = 0; i < 500; ++i) {
            gotoXY(1, 24);
            put(std::to_string(i));
        }
        readKey();
        gotoXY(40, 24);
        while (spinWait(40) != 'q') {
        }
        endProgram(0);
    }));
    // Once a screen shows, the child is at its wait: the counts then are final for that screen.
    struct Mark {
        long calls;
        std::size_t bytes;
    };
    auto mark = [&s] {
        s.pump(100);
        return Mark{writeCallsOf(s.pid()), s.output().size()};
    };
    ASSERT_TRUE(s.waitForText("Next Message: ", 3000)) << s.screen().screenText();
    const Mark first = mark();
    ASSERT_GE(first.calls, 0) << "no write accounting in /proc";
    if (onlyTerminalWrites) {
        EXPECT_EQ(first.calls, 1) << "the whole first screen in one write";
    }
    EXPECT_GT(first.bytes, 2000u);
    std::vector<std::string> firstRows;
    for (int row = 1; row <= 25; ++row) firstRows.push_back(s.screen().rowText(row));

    s.send("\r");
    ASSERT_TRUE(s.waitForText("Second subject", 3000)) << s.screen().screenText();
    const Mark second = mark();
    if (onlyTerminalWrites) {
        EXPECT_EQ(second.calls - first.calls, 1);
    }
    // 14 cells of one field, a cursor address, a colour and the cursor put back: about 40 bytes.
    EXPECT_LE(second.bytes - first.bytes, 50u) << s.output().substr(first.bytes);
    for (int row = 1; row <= 25; ++row) {
        if (row == 7) continue;
        EXPECT_EQ(s.screen().rowText(row), firstRows[static_cast<std::size_t>(row - 1)]) << row;
    }
    EXPECT_EQ(s.screen().cursorRow(), 22);

    s.send("\r");
    ASSERT_TRUE(s.waitUntil([&] { return s.screen().rowText(24) == "499"; }, 3000)) << s.screen().screenText();
    const Mark many = mark();
    if (onlyTerminalWrites) {
        EXPECT_EQ(many.calls - second.calls, 1) << "a thousand console calls, one write at the wait";
    }
    EXPECT_LE(many.bytes - second.bytes, 20u) << "only the last number: " << s.output().substr(second.bytes);

    // The spinner turns while it waits for a key, one small write a step.
    s.send("\r");
    std::set<std::string> seen;
    EXPECT_TRUE(s.waitUntil(
        [&] {
            const std::string row = s.screen().rowText(24);
            if (row.size() > 39) seen.insert(row.substr(39));
            return seen.size() == 4;
        },
        3000))
        << "the spinner showed " << seen.size() << " of its 4 glyphs";
    const Mark spun = mark();
    if (onlyTerminalWrites) {
        EXPECT_GE(spun.calls - many.calls, 4);
        EXPECT_LE((spun.bytes - many.bytes) / static_cast<std::size_t>(spun.calls - many.calls), 20u);
    }
    s.send("q");
    EXPECT_EQ(s.waitForExit(3000), 0);
    EXPECT_TRUE(s.terminalRestored());
}

// The terminal's charset from the environment, seen in the bytes written and in line input.
struct CharsetCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env; // set on a clean slate of the five variables
    enum { Utf8, Cp437, Latin1, Ascii, Refused } want;
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class PtyCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(PtyCharset, ChosenOnceAtStart) {
    const CharsetCase& c = GetParam();
    PtySession s;
    ASSERT_TRUE(s.startFunction([&c]() -> int {
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "QUILLBOX_CHARSET", "TERM"}) unsetenv(name);
        for (const auto& [name, value] : c.env) setenv(name, value, 1);
        openConsole();
        put("\x82\xdb");
        gotoXY(1, 3);
        put("ready\r\n");
        const ShortText line = readLine();
        std::string codes = "line";
        for (char ch : line.view()) (codes += ',') += std::to_string(static_cast<unsigned char>(ch));
        put(codes + ".");
        endProgram(0);
    }));
    auto wrote = [&s](const std::string& bytes) { return s.output().find(bytes) != std::string::npos; };
    if (c.want == CharsetCase::Refused) {
        EXPECT_EQ(s.waitForExit(3000), 2);
        EXPECT_EQ(s.output(), "quillbox: QUILLBOX_CHARSET is \"klingon\"; it takes utf-8, cp437, latin1 or ascii\r\n")
            << "nothing but the message reaches the terminal";
        EXPECT_TRUE(s.terminalRestored());
        return;
    }
    ASSERT_TRUE(s.waitUntil([&] { return wrote("ready"); }, 3000)) << s.output();
    // A CP437 "é", UTF-8 "é", Latin-1 "é": each terminal's own is read as CP437 0x82, the rest dropped.
    s.send("\x82\xc3\xa9\xe9\r");
    switch (c.want) {
    case CharsetCase::Cp437:
        EXPECT_TRUE(wrote("\x82\xdb"));
        EXPECT_FALSE(wrote("\xc3\xa9"));
        EXPECT_TRUE(s.waitUntil([&] { return wrote("line,130,195,169,233."); }, 3000)) << s.output();
        break;
    case CharsetCase::Utf8:
        EXPECT_TRUE(wrote("\xc3\xa9\xe2\x96\x88"));
        EXPECT_TRUE(s.waitUntil([&] { return wrote("line,130."); }, 3000)) << s.output();
        break;
    case CharsetCase::Latin1:
        EXPECT_TRUE(wrote("\xe9#"));
        EXPECT_TRUE(s.waitUntil([&] { return wrote("line,130."); }, 3000)) << s.output();
        break;
    default:
        EXPECT_TRUE(wrote("e#"));
        EXPECT_TRUE(s.waitUntil([&] { return wrote("line."); }, 3000)) << s.output();
        break;
    }
    EXPECT_EQ(s.waitForExit(3000), 0);
    if (c.want == CharsetCase::Latin1 || c.want == CharsetCase::Ascii) {
        // An 8-bit terminal takes 0x80 to 0x9F for C1 controls: none goes out, the echo included.
        const std::string& out = s.output();
        const auto c1 = std::find_if(out.begin(), out.end(), [](char b) {
            return static_cast<unsigned char>(b) >= 0x80 && static_cast<unsigned char>(b) <= 0x9f;
        });
        EXPECT_EQ(c1, out.end()) << "a C1 byte at " << (c1 - out.begin());
        if (c.want == CharsetCase::Ascii) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PtyCharset,
    ::testing::Values(
        CharsetCase{"NothingSet", {}, CharsetCase::Ascii},
        CharsetCase{"LangC", {{"LANG", "C"}}, CharsetCase::Ascii},
        CharsetCase{"LangUtf8", {{"LANG", "C.UTF-8"}}, CharsetCase::Utf8},
        CharsetCase{"LcAllOverLang", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, CharsetCase::Ascii},
        CharsetCase{"LcCtypeOverLang", {{"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, CharsetCase::Utf8},
        CharsetCase{"MissingUtf8Locale", {{"LANG", "xx_YY.UTF-8"}}, CharsetCase::Utf8},
        CharsetCase{"MissingLatin1Locale", {{"LANG", "xx_YY.ISO-8859-1"}}, CharsetCase::Latin1},
        CharsetCase{"SyncTermInTheCLocale", {{"TERM", "syncterm"}, {"LANG", "C"}}, CharsetCase::Cp437},
        CharsetCase{"XtermInTheCLocale", {{"TERM", "xterm"}, {"LANG", "C"}}, CharsetCase::Ascii},
        CharsetCase{"VariableCp437", {{"QUILLBOX_CHARSET", "cp437"}, {"LANG", "C.UTF-8"}}, CharsetCase::Cp437},
        CharsetCase{"VariableUtf8", {{"QUILLBOX_CHARSET", "UTF-8"}, {"LANG", "C"}}, CharsetCase::Utf8},
        CharsetCase{"VariableLatin1", {{"QUILLBOX_CHARSET", "latin1"}, {"LANG", "C.UTF-8"}}, CharsetCase::Latin1},
        CharsetCase{"VariableAscii", {{"QUILLBOX_CHARSET", "ascii"}, {"TERM", "syncterm"}}, CharsetCase::Ascii},
        CharsetCase{"VariableEmpty", {{"QUILLBOX_CHARSET", ""}, {"LANG", "C"}}, CharsetCase::Ascii},
        CharsetCase{"VariableBad", {{"QUILLBOX_CHARSET", "klingon"}, {"LANG", "C.UTF-8"}}, CharsetCase::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// Drawn and then ended with no wait between: the last screen still reaches the terminal before it is put
// back, whichever way the program ends.
struct EndCase {
    const char* name;
    void (*end)();
    int code;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class PtyEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PtyEnds, ShowWhatWasDrawnLastThenRestore) {
    static const EndCase* current = nullptr;
    current = &GetParam();
    PtySession s;
    ASSERT_TRUE(s.startFunction([] {
        openConsole();
        hideCursor();
        gotoXY(1, 3);
        put("drawn last");
        current->end();
        return 99;
    }));
    EXPECT_EQ(s.waitForExit(3000), GetParam().code);
    EXPECT_EQ(s.screen().rowText(3), "drawn last") << s.screen().screenText();
    EXPECT_EQ(s.screen().cursorRow(), 4) << "the terminal's cursor below it";
    EXPECT_TRUE(s.terminalRestored());
    EXPECT_TRUE(s.screen().cursorVisible());
    EXPECT_FALSE(s.screen().autowrapOff());
}

INSTANTIATE_TEST_SUITE_P(Ends, PtyEnds,
                         ::testing::Values(EndCase{"EndProgram", [] { endProgram(3); }, 3},
                                           EndCase{"Exit", [] { std::exit(4); }, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output and input are pipes: plain text on stdout, keys from stdin, a clear end when stdin runs out.
TEST(PosixConsole, PipesGetPlainTextAndEndWhenInputEnds) {
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        openConsole();
        clearScreen();
        setTextColour(12);
        put("Hello \xb0\xdb\a\r\n");
        gotoXY(1, 5);
        put("Key:");
        for (;;) put(std::string(1, ' ') += std::to_string(readKey()));
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    const std::string typed = "y\n\xc3\xa9";
    ASSERT_EQ(write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(in[1]);
    auto readAll = [](int fd) {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        close(fd);
        return text;
    };
    const std::string stdoutText = readAll(out[0]);
    const std::string stderrText = readAll(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(stdoutText, "Hello ░█\nKey: 121 13 130");
    EXPECT_EQ(stderrText, std::string(noKeyboardMessage));
}

// The plain-text backend on its own, fed through the console front end.
class ScriptKeys : public KeySource {
public:
    explicit ScriptKeys(std::string bytes) : bytes_(std::move(bytes)) {}
    Read read(std::string& out, int) override {
        if (bytes_.empty()) return Read::End;
        out += bytes_;
        bytes_.clear();
        return Read::Data;
    }

private:
    std::string bytes_;
};

struct PlainCase {
    const char* name;
    std::function<void()> run;
    std::string text;
};
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainOutput : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainOutput, WritesTextWithNewlinesWhereRowsChangeInOnePieceAtTheFlush) {
    std::vector<std::string> pieces;
    openConsoleWith(std::make_unique<PlainConsole>([&pieces](std::string_view t) { pieces.emplace_back(t); },
                                                   std::make_unique<ScriptKeys>("")));
    GetParam().run();
    EXPECT_EQ(pieces, std::vector<std::string>{}) << "nothing before the program flushes";
    flushConsole();
    EXPECT_EQ(pieces, std::vector<std::string>{GetParam().text});
    openConsoleWith(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Plain, PlainOutput,
    ::testing::Values(
        PlainCase{"CrLfIsNewline", [] { put("one\r\ntwo\r\n"); }, "one\ntwo\n"},
        PlainCase{"ColoursAndBeepsLeaveNoTrace", [] { setTextColour(4); put("a\a\ab"); }, "ab"},
        PlainCase{"JumpToAnotherRowEndsTheLine", [] { put("top"); gotoXY(5, 10); put("x"); },
                  "top\nx"},
        PlainCase{"JumpFromEmptyLineAddsNothing", [] { clearScreen(); gotoXY(1, 3); put("x"); }, "x"},
        PlainCase{"SameRowJoins", [] { put("ab"); gotoXY(10, 1); put("cd"); }, "abcd"},
        PlainCase{"FullRowWraps", [] { put(std::string(80, '=') + "\r\nnext"); },
                  std::string(80, '=') + "\n\nnext"},
        PlainCase{"Cp437AsUtf8", [] { put("\xc9\xcd\xbb \x82"); }, "╔═╗ é"},
        // Text from outside: control bytes are glyphs, with no line end, bell or escape of their own.
        PlainCase{"GlyphsOfControlBytes",
                  [] { consoleWriteGlyphs(std::string_view("a\r\n\b\a\t\x1b[2J\x01\x7f\0z", 14)); },
                  "a♪◙◘•○←[2J☺⌂ z"},
        PlainCase{"GlyphsWrapAsText", [] { gotoXY(79, 1); consoleWriteGlyphs("\r\n\r"); }, "♪◙\n♪"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainConsole, KeysFromTheSourceAndAClearEndWhenItRunsOut) {
    std::string text;
    openConsoleWith(std::make_unique<PlainConsole>([&text](std::string_view t) { text.append(t); },
                                                   std::make_unique<ScriptKeys>("ab\x1b[B\r\n")));
    EXPECT_EQ(readLine().str(), "ab");
    EXPECT_EQ(text, "ab") << "echoed as typed";
    flushConsole();
    EXPECT_EQ(text, "ab\n");
    EXPECT_EXIT(readKey(), ::testing::ExitedWithCode(1), "no keyboard: standard input is not a terminal");
    openConsoleWith(nullptr);
}

} // namespace
} // namespace quillbox
