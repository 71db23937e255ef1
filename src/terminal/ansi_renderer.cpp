#include "terminal/ansi_renderer.h"

#include <algorithm>


namespace quillbox {

namespace {

// PC and ANSI number blue/red and cyan/brown the other way round: swap bits 0 and 2.
constexpr int pcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

void moveTo(std::string& out, int col, int row) {
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, col);
    out += 'H';
}

bool holdsOutput(const Cell& c) { return (c.ch != ' ' && c.ch != 0 && c.ch != 255) || c.bg != 0; }

} // namespace

int AnsiRenderer::ansiForeground(std::uint8_t pc) {
    pc &= 15;
    return (pc < 8 ? 30 : 90) + pcToAnsi[pc & 7];
}

int AnsiRenderer::ansiBackground(std::uint8_t pc) { return 40 + pcToAnsi[pc & 7]; }

std::string AnsiRenderer::startSequence() { return "\x1b[0m\x1b[?7l"; }

std::string AnsiRenderer::render(const Screen& screen) {
    std::string out;
    if (!known_ || width_ != screen.width() || height_ != screen.height()) {
        width_ = screen.width();
        height_ = screen.height();
        shown_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), Cell{});
        cursorCol_ = cursorRow_ = 0;
        fg_ = bg_ = -1;
    }
    const bool redrawAll = !known_;
    // A cursor to be hidden goes before the cells, so it is not seen running over them as they are drawn.
    if (!screen.cursorVisible() && (redrawAll || cursorVisible_)) {
        out += "\x1b[?25l";
        cursorVisible_ = false;
    }
    for (int row = 1; row <= height_; ++row) {
        for (int col = 1; col <= width_; ++col) {
            const Cell& want = screen.at(col, row);
            Cell& have = shown_[cellIndex(row, col)];
            if (!redrawAll && want == have) continue;
            if (col != cursorCol_ || row != cursorRow_) moveTo(out, col, row);
            if (want.fg != fg_ || want.bg != bg_) {
                // Only the colour that differs: a screen change is mostly the one or the other.
                out += "\x1b[";
                if (want.fg != fg_) appendNumber(out, ansiForeground(want.fg));
                if (want.fg != fg_ && want.bg != bg_) out += ';';
                if (want.bg != bg_) appendNumber(out, ansiBackground(want.bg));
                out += 'm';
                fg_ = want.fg;
                bg_ = want.bg;
            }
            encoding_.appendCell(out, want.ch);
            have = want;
            cursorCol_ = col + 1; // past the last column the position is unknown (no autowrap)
            cursorRow_ = row;
        }
    }
    known_ = true;
    if (screen.cursorCol() != cursorCol_ || screen.cursorRow() != cursorRow_) {
        moveTo(out, screen.cursorCol(), screen.cursorRow());
        cursorCol_ = screen.cursorCol();
        cursorRow_ = screen.cursorRow();
    }
    if (screen.cursorVisible() && (redrawAll || !cursorVisible_)) {
        out += "\x1b[?25h";
        cursorVisible_ = true;
    }
    return out;
}

std::string AnsiRenderer::finishSequence() const {
    std::string out = "\x1b[0m\x1b[?25h\x1b[?7h";
    if (!known_) return out;
    int lastRow = 0;
    for (int row = 1; row <= height_; ++row)
        for (int col = 1; col <= width_; ++col)
            if (holdsOutput(shown_[cellIndex(row, col)])) lastRow = row;
    int target = lastRow + 1;
    if (cursorRow_ > 0) target = std::max(target, cursorCol_ > 1 ? cursorRow_ + 1 : cursorRow_);
    if (target <= height_) {
        moveTo(out, 1, target);
    } else {
        moveTo(out, 1, height_);
        out += "\r\n"; // the terminal scrolls, as it would after the program's last line
    }
    return out;
}

} // namespace quillbox
