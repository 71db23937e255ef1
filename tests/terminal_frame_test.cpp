// The frame of shaded blocks: row widths, glyphs and colours.
#include <gtest/gtest.h>

#include <string>

#include "terminal/console.h"
#include "terminal/console_memory.h"
#include "terminal/frame.h"

namespace quillbox {
namespace {

class Frame : public testing::Test {
protected:
    void SetUp() override {
        mc = &openMemoryConsole();
        setTextColour(3);
        setTextBackground(6); // colours a caller may leave behind; the frame's codes set its own
        clearScreen();
        setTextBackground(0);
        mc->output.clear();
        drawFrame();
    }
    MemoryConsole* mc = nullptr;
};

TEST_F(Frame, TwentyTwoRowsOf79Characters) {
    std::size_t start = 0;
    int rows = 0;
    for (auto end = mc->output.find("\r\n"); end != std::string::npos; end = mc->output.find("\r\n", start)) {
        EXPECT_EQ(end - start, 79u) << "row " << rows + 1;
        start = end + 2;
        ++rows;
    }
    EXPECT_EQ(rows, 22);
    EXPECT_EQ(start, mc->output.size());
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(consoleScreen().at(80, row).bg, 6) << "row " << row;
}

TEST_F(Frame, TopAndBottomRowsExactly) {
    const std::string top = std::string("\xDC\xDC\xDC\xDC\xDC\xDC \xDC\xDC\xDC \xDC\xDC \xDC \xDC") +
                            std::string(47, ' ') + "\xDC \xDC \xDC\xDC \xDC\xDC\xDC \xDC\xDC\xDC\xDC";
    std::string bottom = top;
    for (char& c : bottom)
        if (c == '\xDC') c = '\xDF';
    EXPECT_EQ(consoleScreen().rowText(1, 1, 79), top);
    EXPECT_EQ(consoleScreen().rowText(22, 1, 79), bottom);
    for (int row = 6; row <= 15; ++row) EXPECT_EQ(consoleScreen().rowText(row, 1, 79), std::string(79, ' '));
}

TEST_F(Frame, SideGlyphsAndColours) {
    struct Spot {
        int col, row;
        Cell cell;
    };
    const Spot spots[] = {
        {1, 1, {0xDC, 12, 0}},  {3, 1, {0xDC, 4, 0}},   {4, 1, {0xDC, 12, 0}},  {17, 1, {0xDC, 8, 0}},
        {65, 1, {0xDC, 8, 0}},  {67, 1, {0xDC, 4, 0}},  {78, 1, {0xDC, 4, 0}},  {79, 1, {0xDC, 12, 0}},
        {1, 2, {0xB2, 12, 4}},  {2, 2, {' ', 12, 0}},   {78, 2, {' ', 12, 0}},  {79, 2, {0xB2, 12, 4}},
        {1, 3, {0xB2, 4, 0}},   {79, 3, {0xB2, 4, 0}},  {1, 4, {0xB1, 4, 0}},   {79, 5, {0xB0, 4, 0}},
        {1, 16, {0xB0, 8, 0}},  {79, 17, {0xB0, 8, 0}}, {1, 18, {0xB0, 4, 0}},  {79, 19, {0xB1, 4, 0}},
        {1, 20, {0xB2, 4, 0}},  {1, 21, {0xB2, 12, 4}}, {40, 21, {' ', 12, 0}}, {79, 21, {0xB2, 12, 4}},
        {1, 22, {0xDF, 12, 0}}, {17, 22, {0xDF, 8, 0}}, {79, 22, {0xDF, 12, 0}},
    };
    for (const Spot& s : spots) EXPECT_EQ(consoleScreen().at(s.col, s.row), s.cell) << s.col << "," << s.row;
}

TEST_F(Frame, LeavesLightRedOnBlackAtStartOfRow23) {
    EXPECT_EQ(consoleScreen().foreground(), 12);
    EXPECT_EQ(consoleScreen().background(), 0);
    EXPECT_EQ(whereX(), 1);
    EXPECT_EQ(whereY(), 23);
}

} // namespace
} // namespace quillbox
