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
    const bool redrawAll = !known_ || shown_.width() != screen.width() || shown_.height() != screen.height();
    if (redrawAll) {
        shown_.reset(screen.width(), screen.height());
        cursorCol_ = cursorRow_ = 0;
        fg_ = bg_ = -1;
    }
    // A cursor to be hidden goes before the cells, so it is not seen running over them as they are drawn.
    if (!screen.cursorVisible() && (redrawAll || cursorVisible_)) {
        out += "\x1b[?25l";
        cursorVisible_ = false;
    }
    for (int row = 1; row <= shown_.height(); ++row) {
        int first = 0, last = 0;
        if (!shown_.changedSpan(screen, row, first, last)) continue;
        for (int col = first; col <= last; ++col) {
            const Cell& want = screen.at(col, row);
            if (shown_.showsLike(col, row, want)) continue;
            if (col != cursorCol_ || row != cursorRow_) moveTo(out, col, row);
            // Only the colour that differs, and a blank's foreground not at all: it shows nowhere.
            const bool fgDiffers = want.fg != fg_ && !isBlank(want);
            if (fgDiffers || want.bg != bg_) {
                out += "\x1b[";
                if (fgDiffers) appendNumber(out, ansiForeground(want.fg));
                if (fgDiffers && want.bg != bg_) out += ';';
                if (want.bg != bg_) appendNumber(out, ansiBackground(want.bg));
                out += 'm';
                if (fgDiffers) fg_ = want.fg;
                bg_ = want.bg;
            }
            encoding_.appendCell(out, want.ch);
            cursorCol_ = col + 1; // past the last column the position is unknown (no autowrap)
            cursorRow_ = row;
        }
        shown_.record(screen, row, first, last);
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
    for (int row = 1; row <= shown_.height(); ++row)
        for (int col = 1; col <= shown_.width(); ++col)
            if (holdsOutput(shown_.at(col, row))) lastRow = row;
    int target = lastRow + 1;
    if (cursorRow_ > 0) target = std::max(target, cursorCol_ > 1 ? cursorRow_ + 1 : cursorRow_);
    if (target <= shown_.height()) {
        moveTo(out, 1, target);
    } else {
        moveTo(out, 1, shown_.height());
        out += "\r\n"; // the terminal scrolls, as it would after the program's last line
    }
    return out;
}

} // namespace quillbox
