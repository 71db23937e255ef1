// The fixed screens on the memory console: cells, colours and places as the user sees them.
#include <gtest/gtest.h>

#include <string>

#include "shell/screens.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "terminal/frame.h"

namespace quillbox {
namespace {

constexpr std::uint8_t upperHalf = 0xDF;
constexpr std::uint8_t fullBlock = 0xDB;
constexpr std::uint8_t mediumShade = 0xB1;

const Cell& cell(int col, int row) { return consoleScreen().at(col, row); }

// A text's characters from (col, row) on, each in the colour fg on background 0.
void expectText(int col, int row, const std::string& text, int fg) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Cell& c = cell(col + static_cast<int>(i), row);
        EXPECT_EQ(c.ch, static_cast<std::uint8_t>(text[i])) << "column " << col + i << " row " << row;
        EXPECT_EQ(c.fg, fg) << "column " << col + i << " row " << row;
        EXPECT_EQ(c.bg, 0) << "column " << col + i << " row " << row;
    }
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        openMemoryConsole();
        clearScreen();
        drawFrame();
    }
};

TEST_F(Screens, StartScreenFixedGlyphs) {
    drawStartScreen();
    struct Stroke {
        int col, row, count;
        std::uint8_t block;
    };
    const Stroke fixed[] = {
        {50, 2, 2, fullBlock}, {50, 3, 1, upperHalf}, // the apostrophe
        {55, 2, 5, upperHalf}, {53, 3, 2, upperHalf}, {54, 4, 5, upperHalf},
        {58, 5, 2, upperHalf}, {53, 6, 6, upperHalf}, // the final S
    };
    for (const Stroke& s : fixed) {
        EXPECT_EQ(cell(s.col - 1, s.row).ch, ' ') << s.col << "," << s.row;
        EXPECT_EQ(cell(s.col, s.row).ch, '/') << s.col << "," << s.row;
        for (int i = 1; i <= s.count; ++i) EXPECT_EQ(cell(s.col + i, s.row).ch, s.block) << s.col << "," << s.row;
        EXPECT_EQ(cell(s.col + s.count + 1, s.row).ch, ' ') << s.col << "," << s.row;
        EXPECT_EQ(cell(s.col, s.row).fg, 14);
    }
}

TEST_F(Screens, LetteringKeepsItsStyleAndSpan) {
    drawStartScreen();
    for (int row = 2; row <= 6; ++row) {
        bool inStroke = false;
        for (int col = 2; col <= 78; ++col) {
            const Cell& c = cell(col, row);
            if (col < 12 || col > 60) {
                EXPECT_EQ(c.ch, ' ') << col << "," << row;
                continue;
            }
            if (c.ch == '/') {
                EXPECT_FALSE(inStroke) << col << "," << row;
                inStroke = true;
                EXPECT_TRUE(cell(col + 1, row).ch == upperHalf || cell(col + 1, row).ch == fullBlock);
            } else if (c.ch == ' ') {
                inStroke = false;
            } else {
                EXPECT_TRUE(inStroke && (c.ch == upperHalf || c.ch == fullBlock)) << col << "," << row;
            }
            if (c.ch != ' ') {
                EXPECT_EQ(c.fg, 14) << col << "," << row;
            }
        }
    }
}

TEST_F(Screens, StartScreenLines) {
    drawStartScreen();
    expectText(26, 7, "Quillbox For ", 15);
    expectText(39, 7, screenCredits().platformWord, 9);

    const std::string author = screenCredits().author;
    const std::string nick = screenCredits().nickname;
    expectText(9, 11, "Written By: ", 7);
    expectText(21, 11, author + " ", 11);
    expectText(21 + static_cast<int>(author.size()) + 1, 11, "'", 15);
    expectText(21 + static_cast<int>(author.size()) + 2, 11, nick, 11);
    expectText(21 + static_cast<int>(author.size() + nick.size()) + 2, 11, "'", 15);
    expectText(56, 11, "Version: ", 7);
    expectText(65, 11, "1.00", 11);

    expectText(9, 12, "Support   : ", 7);
    const std::string web = screenCredits().webAddress;
    for (std::size_t i = 0; i < web.size(); ++i) {
        const bool mark = web[i] == ':' || web[i] == '/' || web[i] == '.';
        expectText(21 + static_cast<int>(i), 12, web.substr(i, 1), mark ? 15 : 11);
    }
    expectText(56, 12, "Date   : ", 7);
    expectText(65, 12, "Oct 14 1998", 11);
    EXPECT_EQ(consoleScreen().rowText(12, 21 + static_cast<int>(web.size()), 55), std::string(35 - web.size(), ' '));
}

TEST_F(Screens, MenuArtPictureLabelAndCredit) {
    EXPECT_EQ(consoleScreen().foreground(), 12);
    EXPECT_EQ(consoleScreen().background(), 0);
    drawMenuArt();

    expectText(22, 4, std::string(5, static_cast<char>(mediumShade)), 4);  // the flag
    expectText(6, 5, std::string(16, '\xB2'), 7);                          // the box's top
    expectText(26, 6, "\xB1", 4);                                          // the flag's pole
    expectText(12, 10, std::string(5, '\xB0'), 6);                         // the post
    expectText(12, 20, "\xB2\xB1\xB1\xB1\xB0", 6);                         // the post's last row

    const std::string label = "Corvane.Ver";
    for (std::size_t i = 0; i < label.size(); ++i) expectText(29 + static_cast<int>(i), 19, label.substr(i, 1), i % 2 ? 4 : 12);
    expectText(40, 19, " 1.00", 12);

    const std::string author = screenCredits().author;
    const std::string nick = screenCredits().nickname;
    expectText(29, 20, "Written By: ", 7);
    expectText(41, 20, author + " ", 12);
    const int quote = 41 + static_cast<int>(author.size()) + 1;
    expectText(quote, 20, "'", 7);
    expectText(quote + 1, 20, nick, 4);
    expectText(quote + 1 + static_cast<int>(nick.size()), 20, "'  Oct 14 1998", 7);

    EXPECT_EQ(consoleScreen().foreground(), 7);
    EXPECT_EQ(consoleScreen().background(), 0);
}

TEST(ClosingScreen, TextsAndFinalColour) {
    openMemoryConsole();
    clearScreen();
    drawClosingScreen();
    const Screen& s = consoleScreen();
    expectText(1, 1, "Internet service providers can contact me for a personalized", 15);
    expectText(1, 2, "version of this program for your users.  Hard code the POP3", 15);
    expectText(1, 3, "server, and other options!", 15);
    EXPECT_EQ(s.rowText(4), std::string(80, ' '));
    expectText(1, 5, "Please see the docs for contact information, or my web site at:", 11);
    expectText(1, 6, screenCredits().webAddress, 14);
    expectText(1 + static_cast<int>(std::string(screenCredits().webAddress).size()), 6, " ", 14);
    EXPECT_EQ(s.cursorRow(), 8);
    EXPECT_EQ(s.cursorCol(), 1);
    EXPECT_EQ(s.foreground(), 7);
}

} // namespace
} // namespace quillbox
