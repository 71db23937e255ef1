#include "terminal/screen.h"

namespace quillbox {

Screen::Screen(int width, int height)
    : width_(width < 1 ? 1 : width),
      height_(height < 1 ? 1 : height),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)),
      window_{1, 1, width_, height_} {}

int Screen::write(std::string_view bytes) {
    int bells = 0;
    for (char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
        case 13:
            cursorCol_ = window_.left;
            break;
        case 10:
            lineFeed();
            break;
        case 8:
            if (cursorCol_ > window_.left) --cursorCol_;
            break;
        case 7:
            ++bells;
            break;
        default:
            putGlyph(byte);
            break;
        }
    }
    return bells;
}

void Screen::writeGlyphs(std::string_view bytes) {
    for (char c : bytes) putGlyph(static_cast<std::uint8_t>(c));
}

void Screen::putGlyph(std::uint8_t byte) {
    at(cursorCol_, cursorRow_) = Cell{byte, fg_, bg_};
    // A PC console wraps at once, not on the next character as a terminal does.
    if (cursorCol_ == window_.right) {
        cursorCol_ = window_.left;
        lineFeed();
    } else {
        ++cursorCol_;
    }
}

void Screen::lineFeed() {
    if (cursorRow_ == window_.bottom)
        scrollWindow();
    else
        ++cursorRow_;
}

void Screen::scrollWindow() {
    for (int row = window_.top; row < window_.bottom; ++row)
        for (int col = window_.left; col <= window_.right; ++col) at(col, row) = at(col, row + 1);
    for (int col = window_.left; col <= window_.right; ++col) at(col, window_.bottom) = Cell{' ', fg_, bg_};
}

void Screen::gotoXY(int col, int row) {
    if (col < 1 || row < 1) return;
    const int screenCol = window_.left + col - 1;
    const int screenRow = window_.top + row - 1;
    if (screenCol > window_.right || screenRow > window_.bottom) return;
    cursorCol_ = screenCol;
    cursorRow_ = screenRow;
}

void Screen::clearScreen() {
    for (int row = window_.top; row <= window_.bottom; ++row)
        for (int col = window_.left; col <= window_.right; ++col) at(col, row) = Cell{' ', fg_, bg_};
    cursorCol_ = window_.left;
    cursorRow_ = window_.top;
}

void Screen::clearToLineEnd() {
    for (int col = cursorCol_; col <= window_.right; ++col) at(col, cursorRow_) = Cell{' ', fg_, bg_};
}

void Screen::setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || left > right || right > width_ || top < 1 || top > bottom || bottom > height_) return;
    window_ = Window{left, top, right, bottom};
    cursorCol_ = left;
    cursorRow_ = top;
}

std::string Screen::rowText(int row, int fromCol, int toCol) const {
    std::string text;
    if (row < 1 || row > height_) return text;
    if (fromCol < 1) fromCol = 1;
    if (toCol <= 0 || toCol > width_) toCol = width_;
    for (int col = fromCol; col <= toCol; ++col) text += static_cast<char>(at(col, row).ch);
    return text;
}

} // namespace quillbox
