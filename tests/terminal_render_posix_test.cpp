// The renderer checked against a real terminal emulator: what it writes, fed into libvterm, must show the
// model's cells, colours and cursor.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures/vterm_screen.h"
#include "terminal/ansi_renderer.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "terminal/frame.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

using test::VtermScreen;

// Every cell, and the cursor, of the emulator against the model. A blank shows only its background: its
// foreground is not compared (the renderer need not send it).
void expectSameScreen(const Screen& model, const VtermScreen& term, const std::string& when) {
    int faults = 0;
    for (int row = 1; row <= model.height(); ++row)
        for (int col = 1; col <= model.width(); ++col) {
            const Cell& want = model.at(col, row);
            const test::VtermCell got = term.cell(col, row);
            const bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
            const int wantCh = want.ch == 0 ? ' ' : want.ch; // NUL shows as a blank
            const bool fgDiffers = !blank && (got.fg != want.fg || got.defaultFg);
            if (got.cp437 != wantCh || fgDiffers || got.bg != want.bg || got.defaultBg) {
                if (++faults <= 5)
                    ADD_FAILURE() << when << ": cell (" << col << "," << row << ") shows byte " << got.cp437 << " in "
                                  << got.fg << "/" << got.bg << ", model has " << int(want.ch) << " in "
                                  << int(want.fg) << "/" << int(want.bg);
            }
        }
    EXPECT_EQ(faults, 0) << when << "\n" << term.screenText();
    EXPECT_EQ(term.cursorCol(), model.cursorCol()) << when;
    EXPECT_EQ(term.cursorRow(), model.cursorRow()) << when;
    EXPECT_EQ(term.cursorVisible(), model.cursorVisible()) << when;
}

class RenderFixture : public ::testing::Test {
protected:
    Screen model{80, 25};
    AnsiRenderer renderer;
    VtermScreen term{80, 25};
    std::string last;

    void SetUp() override { term.feed(AnsiRenderer::startSequence()); }
    void present() {
        last = renderer.render(model);
        term.feed(last);
    }
};

// Each step changes the model; after each, only the renderer's difference is sent.
struct Step {
    const char* what;
    std::function<void(Screen&)> apply;
};

TEST_F(RenderFixture, EmulatorFollowsTheModelStepByStep) {
    const Step steps[] = {
        {"first present of a blank screen", [](Screen&) {}},
        {"coloured text", [](Screen& s) {
             s.setTextColour(12);
             s.setTextBackground(1);
             s.write("Light red on blue\r\n");
             s.setTextColour(3);
             s.setTextBackground(6);
             s.write("Cyan on brown ");
             s.setTextColour(14);
             s.write("\xb0\xb1\xb2\xdb\xdc\xdf\xb3\xc4 yellow blocks\r\n");
         }},
        {"every colour pair", [](Screen& s) {
             s.gotoXY(1, 5);
             for (int bg = 0; bg < 8; ++bg)
                 for (int fg = 0; fg < 16; ++fg) {
                     s.setTextColour(static_cast<std::uint8_t>(fg));
                     s.setTextBackground(static_cast<std::uint8_t>(bg));
                     s.write("#");
                 }
         }},
        {"bottom-right cell written", [](Screen& s) {
             s.setWindow(1, 1, 80, 25);
             s.setTextColour(15);
             s.setTextBackground(4);
             s.gotoXY(70, 25);
             s.write("0123456789"); // the 80th cell scrolls the model's window; the terminal must follow it
         }},
        {"scroll inside a window", [](Screen& s) {
             s.setWindow(10, 3, 40, 8);
             s.setTextColour(10);
             s.setTextBackground(2);
             for (int i = 0; i < 9; ++i) s.write("line in the window\r\n");
         }},
        {"clear of the window", [](Screen& s) {
             s.setTextBackground(5);
             s.clearScreen();
             s.write("cleared");
         }},
        {"clear to line end and a hidden cursor", [](Screen& s) {
             s.setWindow(1, 1, 80, 25);
             s.gotoXY(30, 12);
             s.setTextBackground(3);
             s.clearToLineEnd();
             s.setCursorVisible(false);
         }},
        {"full clear, cursor shown again", [](Screen& s) {
             s.setTextColour(7);
             s.setTextBackground(0);
             s.clearScreen();
             s.write("Done.");
             s.setCursorVisible(true);
         }},
    };
    for (const Step& step : steps) {
        step.apply(model);
        present();
        expectSameScreen(model, term, step.what);
    }
    EXPECT_TRUE(term.autowrapOff());
}

TEST_F(RenderFixture, AllCp437BytesRoundTrip) {
    for (int b = 0; b < 256; ++b) {
        Cell& c = model.at(1 + b % 64, 2 + b / 64);
        c.ch = static_cast<std::uint8_t>(b);
        c.fg = static_cast<std::uint8_t>(b % 16);
        c.bg = static_cast<std::uint8_t>(b / 16 % 8);
    }
    present();
    for (int b = 1; b < 256; ++b) {
        const test::VtermCell got = term.cell(1 + b % 64, 2 + b / 64);
        EXPECT_EQ(got.cp437, b) << "byte " << b << " came back as U+" << std::hex << int(got.codePoint);
    }
    EXPECT_EQ(term.cell(1, 2).codePoint, U' '); // NUL is sent as a blank
    expectSameScreen(model, term, "all 256 bytes");
}

TEST_F(RenderFixture, SecondPresentSendsOnlyTheChange) {
    model.write("Some text on the first row");
    present();
    const std::size_t firstSize = last.size();
    EXPECT_GT(firstSize, 80u * 25u); // the first present draws every cell

    present();
    EXPECT_EQ(last, "") << "nothing changed, nothing sent";

    model.gotoXY(40, 10);
    model.setTextColour(9);
    model.write("\xdb"); // one full block, light blue
    present();
    EXPECT_LT(last.size(), 40u) << last;
    EXPECT_NE(last.find("\xe2\x96\x88"), std::string::npos);
    expectSameScreen(model, term, "after one cell changed");

    model.setCursorVisible(false);
    present();
    EXPECT_EQ(last, "\x1b[?25l");
}

// A screen drawn again from the start between two presents, as the mailbox draws each message: only the
// cells that differ from the last present go out.
TEST(RenderScreenChange, RedrawnScreenSendsOnlyTheCellsThatDiffer) {
    auto messageScreen = [](const char* subject) {
        clearScreen();
        drawFrame();
        for (int row = 5; row <= 13; ++row) {
            gotoXY(5, static_cast<std::uint8_t>(row));
            writeColour("|12F|04ield: |15");
            gotoXY(30, static_cast<std::uint8_t>(row));
            consoleWrite(row == 7 ? std::string(subject) : "value " + std::to_string(row));
        }
        gotoXY(21, 22);
        writeColour("|15(|12D|15)|04elete, |15<|12CR|15> |04Next|07: ");
    };
    openMemoryConsole();
    AnsiRenderer renderer;
    VtermScreen term(80, 25);
    term.feed(AnsiRenderer::startSequence());
    messageScreen("Subject 41");
    term.feed(renderer.render(consoleScreen()));
    expectSameScreen(consoleScreen(), term, "first screen");

    messageScreen("Subject 41");
    EXPECT_EQ(renderer.render(consoleScreen()), "") << "the same screen again: nothing";

    messageScreen("Subject 42");
    const std::string change = renderer.render(consoleScreen());
    EXPECT_EQ(change, "\x1b[7;39H\x1b[97m2\x1b[22;42H") << "the one cell in its colour, the cursor back at the prompt";
    term.feed(change);
    expectSameScreen(consoleScreen(), term, "second screen");

    // The next screen cleared while another colour was set: its blanks differ from the shown ones only
    // in their foreground, which shows nowhere, so only the changed Subject goes out.
    setTextColour(14);
    messageScreen("Subject 43");
    const std::string recoloured = renderer.render(consoleScreen());
    EXPECT_LT(recoloured.size(), 100u) << recoloured;
    term.feed(recoloured);
    expectSameScreen(consoleScreen(), term, "screen cleared in another colour");
}

// A hidden cursor must not be seen running over the cells being drawn; a shown one comes back once they are.
TEST_F(RenderFixture, CursorHiddenBeforeTheCellsShownAfterThem) {
    model.setCursorVisible(false);
    model.write("hidden");
    present();
    EXPECT_EQ(last.find("\x1b[?25l"), 0u) << last;
    expectSameScreen(model, term, "hidden");

    model.setCursorVisible(true);
    model.write("shown");
    present();
    EXPECT_EQ(last.find("\x1b[?25h"), last.size() - 6) << last;
    expectSameScreen(model, term, "shown");
}

TEST_F(RenderFixture, InvalidateRedrawsEverything) {
    model.write("kept");
    present();
    term.feed("\x1b[2J"); // something else cleared the terminal
    renderer.invalidate();
    present();
    expectSameScreen(model, term, "after a redraw");
}

TEST(AnsiColours, PcNumbersMapToAnsi) {
    const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiRenderer::ansiForeground(static_cast<std::uint8_t>(pc)), fg[pc]);
    const int bg[8] = {40, 44, 42, 46, 41, 45, 43, 47};
    for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(AnsiRenderer::ansiBackground(static_cast<std::uint8_t>(pc)), bg[pc]);
}

struct FinishCase {
    const char* name;
    std::function<void(Screen&)> apply;
    int wantRow; // where the cursor is left for the shell; 26: below the bottom row, the terminal scrolled
};

class FinishTable : public ::testing::TestWithParam<FinishCase> {};

TEST_P(FinishTable, LeavesTerminalReadyBelowTheOutput) {
    Screen model(80, 25);
    AnsiRenderer renderer;
    VtermScreen term(80, 25);
    term.feed(AnsiRenderer::startSequence());
    GetParam().apply(model);
    term.feed(renderer.render(model));
    term.feed(renderer.finishSequence());
    EXPECT_FALSE(term.autowrapOff());
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.cursorCol(), 1);
    if (GetParam().wantRow <= 25) {
        EXPECT_EQ(term.cursorRow(), GetParam().wantRow);
    } else {
        EXPECT_EQ(term.cursorRow(), 25);
        EXPECT_EQ(term.rowText(24), "bottom") << "the terminal scrolled once";
    }
    EXPECT_NE(term.bytes().rfind("\x1b[0m"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, FinishTable,
    ::testing::Values(
        FinishCase{"AfterLastLine", [](Screen& s) { s.write("one\r\ntwo\r\n"); }, 3},
        FinishCase{"CursorMidLine", [](Screen& s) { s.write("one\r\ntwo"); }, 3},
        FinishCase{"CursorAboveOutput", [](Screen& s) { s.gotoXY(1, 20); s.write("x"); s.gotoXY(5, 2); }, 21},
        FinishCase{"OutputOnBottomRow", [](Screen& s) { s.gotoXY(1, 25); s.write("bottom"); }, 26}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
