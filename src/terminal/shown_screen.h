// What a display shows, as far as its backend knows, kept beside the model so that only what looks
// different is sent: the damage tracking of the terminal renderer and of the Win32 console, written once.
// Platform-free.
#pragma once

#include <vector>

#include "terminal/screen.h"

namespace quillbox {

// Two cells look the same on a display: the same byte and colours, or both blank (a space, NUL or the
// blank 0xFF) on the same background, since a blank's foreground shows nowhere.
bool looksAlike(const Cell& a, const Cell& b);
bool isBlank(const Cell& cell);

class ShownScreen {
public:
    // Nothing is known of the display: every row is sent whole the next time (a new size, or a display
    // cleared or redrawn behind the program's back).
    void reset(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    bool rowKnown(int row) const { return known_[static_cast<std::size_t>(row - 1)]; }

    // True when the cell at (col, row), both from 1, is known to look like cell.
    bool showsLike(int col, int row, const Cell& cell) const;
    // The columns first to last of row that must be sent for the display to look like screen's row: the
    // whole row while it is unknown, else from the first to the last cell that looks different. False
    // when the row already looks right. screen must have this object's size.
    bool changedSpan(const Screen& screen, int row, int& first, int& last) const;
    // The display now shows screen's cells first to last of row; a row once recorded whole is known.
    void record(const Screen& screen, int row, int first, int last);
    const Cell& at(int col, int row) const { return cells_[index(col, row)]; }

private:
    std::size_t index(int col, int row) const {
        return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(col - 1);
    }

    int width_ = 0, height_ = 0;
    std::vector<Cell> cells_;
    std::vector<bool> known_;
};

} // namespace quillbox
