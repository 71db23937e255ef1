// The PC text console as a plain model: cells, cursor, window, current colours and the output rules.
// Knows nothing of terminals; backends turn it into a real screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t fg = 7; // 0-15, PC palette
    std::uint8_t bg = 0; // 0-7
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Window {
    int left = 1, top = 1, right = 80, bottom = 25; // screen columns and rows, from 1
};

class Screen {
public:
    Screen(int width = 80, int height = 25);

    int width() const { return width_; }
    int height() const { return height_; }
    // Cell at screen column and row, both from 1.
    const Cell& at(int col, int row) const { return cells_[(row - 1) * width_ + (col - 1)]; }
    Cell& at(int col, int row) { return cells_[(row - 1) * width_ + (col - 1)]; }

    const Window& window() const { return window_; }
    // Cursor in screen coordinates (from 1).
    int cursorCol() const { return cursorCol_; }
    int cursorRow() const { return cursorRow_; }
    bool cursorVisible() const { return cursorVisible_; }
    void setCursorVisible(bool shown) { cursorVisible_ = shown; }

    std::uint8_t foreground() const { return fg_; }
    std::uint8_t background() const { return bg_; }
    void setTextColour(std::uint8_t colour) { fg_ = colour & 15; }
    void setTextBackground(std::uint8_t colour) { bg_ = colour & 7; }

    // The output rules: CR, LF (keeps the column, scrolls at the window's bottom), BS (never past the
    // window's first column, never up), BEL (draws nothing; counted in the result), every other byte drawn
    // as its glyph with an immediate wrap after the window's last column. Gives the number of BELs met.
    int write(std::string_view bytes);
    // Every byte drawn as its glyph, control bytes included, with the same wrap and scroll.
    void writeGlyphs(std::string_view bytes);

    // Window-relative positions; ignored when 0 or outside the window.
    void gotoXY(int col, int row);
    int whereX() const { return cursorCol_ - window_.left + 1; }
    int whereY() const { return cursorRow_ - window_.top + 1; }
    void clearScreen();    // the window in the current colours; cursor to (1, 1)
    void clearToLineEnd(); // cursor to the window's right edge; cursor stays
    // Ignored unless 1 <= left <= right <= width and 1 <= top <= bottom <= height; cursor to (1, 1).
    void setWindow(int left, int top, int right, int bottom);

    // Test helpers: the bytes of a screen row, optionally from..to columns.
    std::string rowText(int row, int fromCol = 1, int toCol = 0) const;

private:
    void putGlyph(std::uint8_t byte);
    void lineFeed();
    void scrollWindow();

    int width_, height_;
    std::vector<Cell> cells_;
    Window window_;
    int cursorCol_ = 1, cursorRow_ = 1;
    bool cursorVisible_ = true;
    std::uint8_t fg_ = 7, bg_ = 0;
};

} // namespace quillbox
