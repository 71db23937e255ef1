#include "terminal/console.h"

#include <string>

namespace quillbox {

namespace {

// The one console of the program; only the main thread touches it.
struct ConsoleState {
    Screen screen;
    std::unique_ptr<ConsoleBackend> backend;
    int heldScan = -1; // the second code of a key without a character, for the next readKey
};

ConsoleState& state() {
    static ConsoleState console;
    return console;
}

void present() {
    auto& s = state();
    if (s.backend) s.backend->present(s.screen);
}

constexpr std::size_t lineRoom = 126;

ShortText editLine(bool masked) {
    auto& s = state();
    ShortText line;
    for (;;) {
        s.heldScan = -1; // keys without a character do nothing here
        if (s.backend && s.backend->discardsTypeAhead()) s.backend->discardPendingKeys();
        const std::uint8_t key = readKey();
        if (key == 13) break;
        if (key == 8) {
            if (!line.empty()) {
                consoleWrite(std::string_view("\b \b"));
                line.truncate(line.length() - 1);
            }
        } else if (key == 27) {
            while (!line.empty()) {
                consoleWrite(std::string_view("\b \b"));
                line.truncate(line.length() - 1);
            }
        } else if (key >= 32 && line.length() < lineRoom) {
            line += static_cast<char>(key);
            consoleWriteChar(masked ? '*' : static_cast<char>(key));
        }
    }
    s.heldScan = -1;
    consoleWrite(std::string_view("\r\n"));
    return line;
}

} // namespace

void openConsoleWith(std::unique_ptr<ConsoleBackend> backend) {
    auto& s = state();
    if (s.backend) s.backend->restore();
    s.backend = std::move(backend);
    s.heldScan = -1;
    if (!s.backend) {
        s.screen = Screen();
        return;
    }
    s.screen = Screen(s.backend->width(), s.backend->height());
    s.screen.setTextColour(s.backend->startForeground());
    s.screen.setTextBackground(s.backend->startBackground());
}

ConsoleBackend* consoleBackend() { return state().backend.get(); }
const Screen& consoleScreen() { return state().screen; }

void consoleWrite(std::string_view bytes) {
    auto& s = state();
    const int bells = s.screen.write(bytes);
    if (s.backend) {
        s.backend->written(bytes);
        for (int i = 0; i < bells; ++i) s.backend->beep();
    }
    present();
}

void consoleWriteChar(char c) { consoleWrite(std::string_view(&c, 1)); }

void gotoXY(std::uint8_t col, std::uint8_t row) {
    state().screen.gotoXY(col, row);
    present();
}

std::uint8_t whereX() { return static_cast<std::uint8_t>(state().screen.whereX()); }
std::uint8_t whereY() { return static_cast<std::uint8_t>(state().screen.whereY()); }

void clearScreen() {
    state().screen.clearScreen();
    present();
}

void clearToLineEnd() {
    state().screen.clearToLineEnd();
    present();
}

void setWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
    state().screen.setWindow(left, top, right, bottom);
    present();
}

void setTextColour(std::uint8_t colour) {
    state().screen.setTextColour(colour);
    present();
}

void setTextBackground(std::uint8_t colour) {
    state().screen.setTextBackground(colour);
    present();
}

bool waitForKeyMs(std::uint16_t ms) {
    auto& s = state();
    if (s.heldScan >= 0) return true;
    return s.backend ? s.backend->waitForKey(ms) : true;
}

std::uint8_t readKey() {
    auto& s = state();
    if (s.heldScan >= 0) {
        const int scan = s.heldScan;
        s.heldScan = -1;
        return static_cast<std::uint8_t>(scan);
    }
    if (!s.backend) return 13;
    present(); // the cursor stands where the key is awaited
    const int key = s.backend->nextKey();
    if (key >= keyScan) {
        s.heldScan = (key - keyScan) & 0xFF;
        return 0;
    }
    return static_cast<std::uint8_t>(key);
}

void delay(std::uint16_t ms) {
    auto& s = state();
    if (s.backend) s.backend->pause(ms);
}

void hideCursor() {
    auto& s = state();
    if (!s.screen.cursorVisible()) return;
    s.screen.setCursorVisible(false);
    present();
}

void showCursor() {
    auto& s = state();
    if (s.screen.cursorVisible()) return;
    s.screen.setCursorVisible(true);
    present();
}

ShortText readLine() { return editLine(false); }
ShortText readMaskedLine() { return editLine(true); }

} // namespace quillbox
