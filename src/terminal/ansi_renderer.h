// The model screen as ECMA-48 output for a UTF-8 or a CP437 terminal: only what changed since the last
// present, in one string. Platform-free; the backend writes the strings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "terminal/terminal_charset.h"
#include "terminal/screen.h"
#include "terminal/shown_screen.h"

namespace quillbox {

class AnsiRenderer {
public:
    // encoding: how each cell's byte goes out (see render()); colours and cursor moves are the same in all.
    explicit AnsiRenderer(TerminalEncoding encoding = Charset::Utf8) : encoding_(std::move(encoding)) {}

    // Sent once before the first present: plain attributes and no autowrap, so writing the bottom-right
    // cell cannot scroll the terminal.
    static std::string startSequence();

    // The bytes that bring the terminal from what it shows (as far as this renderer knows) to the screen:
    // cells that look different (cursor address, colours, then each CP437 byte as
    // TerminalEncoding::appendCell gives it: its UTF-8 glyph, the byte itself with control bytes as
    // cp437PrintableByte() has them, or the byte of an 8-bit charset), then the cursor's place and visibility where
    // they changed (a cursor to be hidden is hidden before the cells are drawn). A blank whose background is unchanged
    // is not sent again, and a blank never changes the foreground. The first call, and the first after invalidate(),
    // redraws every cell. Empty when nothing changed.
    std::string render(const Screen& screen);
    // Forget what the terminal shows (it was cleared or resized behind our back).
    void invalidate() { known_ = false; }

    // Puts the terminal back for the shell: colours reset, cursor shown, autowrap on, and the cursor at
    // column 1 below the last row that holds output (or the cursor's own row when that is lower). Built
    // from what was last rendered; call render() first.
    std::string finishSequence() const;

    // SGR parameters of a PC colour: foreground 0-15 gives 30-37/90-97, background 0-7 gives 40-47.
    static int ansiForeground(std::uint8_t pc);
    static int ansiBackground(std::uint8_t pc);

private:
    TerminalEncoding encoding_;
    bool known_ = false;
    ShownScreen shown_;
    int cursorCol_ = 0, cursorRow_ = 0; // where the terminal's cursor is; 0: unknown
    bool cursorVisible_ = true;
    int fg_ = -1, bg_ = -1;            // the terminal's current colours; -1: unknown
};

} // namespace quillbox
