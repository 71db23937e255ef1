#include "terminal/shown_screen.h"

namespace quillbox {

bool isBlank(const Cell& cell) { return cell.ch == ' ' || cell.ch == 0 || cell.ch == 255; }

bool looksAlike(const Cell& a, const Cell& b) {
    if (a == b) return true;
    return isBlank(a) && isBlank(b) && a.bg == b.bg;
}

void ShownScreen::reset(int width, int height) {
    width_ = width;
    height_ = height;
    cells_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Cell{});
    known_.assign(static_cast<std::size_t>(height), false);
}

bool ShownScreen::showsLike(int col, int row, const Cell& cell) const {
    return rowKnown(row) && looksAlike(cells_[index(col, row)], cell);
}

bool ShownScreen::changedSpan(const Screen& screen, int row, int& first, int& last) const {
    first = 1;
    last = width_;
    if (!rowKnown(row)) return width_ > 0;
    while (first <= width_ && looksAlike(screen.at(first, row), cells_[index(first, row)])) ++first;
    if (first > width_) return false;
    while (last > first && looksAlike(screen.at(last, row), cells_[index(last, row)])) --last;
    return true;
}

void ShownScreen::record(const Screen& screen, int row, int first, int last) {
    for (int col = first; col <= last; ++col) cells_[index(col, row)] = screen.at(col, row);
    if (first == 1 && last == width_) known_[static_cast<std::size_t>(row - 1)] = true;
}

} // namespace quillbox
