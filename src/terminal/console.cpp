#include "terminal/console.h"

#include "support/clock.h"
#include "support/runtime.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace quillbox {

// What the console needs of a progress: whether its state is due, and drawing the state it holds back.
struct ConsoleProgressAccess {
    static bool due(const ConsoleProgress& progress) { return progress.due(); }
    static void draw(ConsoleProgress& progress) { progress.drawHeld(); }
};

namespace {

// The one console of the program; only the main thread touches it.
struct ConsoleState {
    Screen screen;
    std::unique_ptr<ConsoleBackend> backend;
    int heldScan = -1;                   // the second code of a key without a character, for the next readKey
    bool unsent = false;                 // the model changed since the backend last presented it
    ConsoleProgress* progress = nullptr; // the progress that holds back a state not yet drawn
};

ConsoleState& state() {
    static ConsoleState* console = new ConsoleState; // never destroyed: the ways out still flush it
    return *console;
}

// A held-back progress state goes into the model before any other call touches it, so the model sees
// the calls in the order the program made them.
void settleProgress(bool onlyWhenDue = false) {
    auto& s = state();
    if (s.progress == nullptr) return;
    if (onlyWhenDue && !ConsoleProgressAccess::due(*s.progress)) return;
    ConsoleProgress* progress = s.progress;
    s.progress = nullptr; // its own calls must not settle it again
    ConsoleProgressAccess::draw(*progress);
}

// The model changed: a backend that follows every call hears of it; the screen waits for the flush.
void changed() {
    auto& s = state();
    s.unsent = true;
    if (s.backend) s.backend->changed(s.screen);
}

void present() {
    auto& s = state();
    if (!s.unsent) return;
    s.unsent = false;
    if (s.backend) s.backend->present(s.screen);
}

// Before the program waits on the user: all of it, a held-back progress state included.
void flushForWait() {
    settleProgress();
    present();
}

constexpr std::size_t lineRoom = 126;

ShortText editLine(bool masked) {
    auto& s = state();
    ShortText line;
    for (;;) {
        s.heldScan = -1; // keys without a character do nothing here
        if (s.backend && s.backend->discardsTypeAhead()) s.backend->discardPendingKeys();
        const std::uint8_t key = readKey();
        if (key == keys::enter) break;
        if (key == keys::backspace) {
            if (!line.empty()) {
                consoleWrite(std::string_view("\b \b"));
                line.truncate(line.length() - 1);
            }
        } else if (key == keys::escape) {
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

long long steadyMs() { return millisNow(); }

} // namespace

void openConsoleWith(std::unique_ptr<ConsoleBackend> backend) {
    auto& s = state();
    flushForWait();
    if (s.backend) s.backend->restore();
    s.backend = std::move(backend);
    s.heldScan = -1;
    s.unsent = false;
    if (!s.backend) {
        s.screen = Screen();
        return;
    }
    s.screen = Screen(s.backend->width(), s.backend->height());
    s.screen.setTextColour(s.backend->startForeground());
    s.screen.setTextBackground(s.backend->startBackground());
}

ConsoleBackend* consoleBackend() { return state().backend.get(); }

const Screen& consoleScreen() {
    settleProgress();
    return state().screen;
}

void flushConsole() {
    settleProgress(true);
    present();
}

void flushConsoleAtEnd() { flushForWait(); }

void flushConsoleWaiting() { flushForWait(); }

namespace {

void (*platformRestore)() = nullptr; // the platform console's, from the first restoreConsoleOnExit

void endOutput() {
    flushConsoleAtEnd();
    platformRestore();
}

} // namespace

bool restoreConsoleOnExit(void (*restore)()) {
    if (platformRestore != nullptr) return false;
    platformRestore = restore;
    addExitHook(endOutput);
    std::atexit(endOutput);
    return true;
}

void consoleWrite(std::string_view bytes) {
    settleProgress();
    auto& s = state();
    const int bells = s.screen.write(bytes);
    if (s.backend) {
        s.backend->written(bytes);
        for (int i = 0; i < bells; ++i) s.backend->beep();
    }
    changed();
}

void consoleWriteGlyphs(std::string_view bytes) {
    settleProgress();
    auto& s = state();
    s.screen.writeGlyphs(bytes);
    if (s.backend) s.backend->writtenGlyphs(bytes);
    changed();
}

void consoleWriteChar(char c) { consoleWrite(std::string_view(&c, 1)); }

void gotoXY(std::uint8_t col, std::uint8_t row) {
    settleProgress();
    state().screen.gotoXY(col, row);
    changed();
}

std::uint8_t whereX() {
    settleProgress();
    return static_cast<std::uint8_t>(state().screen.whereX());
}

std::uint8_t whereY() {
    settleProgress();
    return static_cast<std::uint8_t>(state().screen.whereY());
}

void clearScreen() {
    settleProgress();
    state().screen.clearScreen();
    changed();
}

void clearToLineEnd() {
    settleProgress();
    state().screen.clearToLineEnd();
    changed();
}

void setWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
    settleProgress();
    state().screen.setWindow(left, top, right, bottom);
    changed();
}

void setTextColour(std::uint8_t colour) {
    settleProgress();
    state().screen.setTextColour(colour);
    changed();
}

void setTextBackground(std::uint8_t colour) {
    settleProgress();
    state().screen.setTextBackground(colour);
    changed();
}

bool waitForKeyMs(std::uint16_t ms) {
    flushForWait();
    auto& s = state();
    if (s.heldScan >= 0) return true;
    return s.backend ? s.backend->waitForKey(ms) : true;
}

bool takeEscapeIfWaiting() {
    auto& s = state();
    if (s.heldScan >= 0 || !s.backend) return false; // the second code of a key is no Escape
    return s.backend->takeKeyIfWaiting(keys::escape);
}

void discardTypedAheadKeys() {
    flushForWait();
    auto& s = state();
    s.heldScan = -1;
    if (s.backend) s.backend->discardPendingKeys();
}

ConsoleOutOfSight::ConsoleOutOfSight() {
    flushForWait(); // what the user is to see stays on the screen meanwhile
    auto& s = state();
    screen_ = s.screen;
    backend_ = std::move(s.backend);
    unsent_ = s.unsent;
}

ConsoleOutOfSight::~ConsoleOutOfSight() {
    settleProgress(); // a progress of the unseen work draws into the scratch model, not later
    auto& s = state();
    s.screen = screen_;
    s.backend = std::move(backend_);
    s.unsent = unsent_;
}

std::uint8_t readKey() {
    flushForWait(); // the screen, and the cursor where the key is awaited
    auto& s = state();
    if (s.heldScan >= 0) {
        const int scan = s.heldScan;
        s.heldScan = -1;
        return static_cast<std::uint8_t>(scan);
    }
    if (!s.backend) return keys::enter;
    const int key = s.backend->nextKey();
    if (key >= keyScan) {
        s.heldScan = (key - keyScan) & 0xFF;
        return 0;
    }
    return static_cast<std::uint8_t>(key);
}

void delay(std::uint16_t ms) {
    flushForWait();
    auto& s = state();
    if (s.backend) s.backend->pause(ms);
}

void hideCursor() {
    settleProgress();
    auto& s = state();
    if (!s.screen.cursorVisible()) return;
    s.screen.setCursorVisible(false);
    changed();
}

void showCursor() {
    settleProgress();
    auto& s = state();
    if (s.screen.cursorVisible()) return;
    s.screen.setCursorVisible(true);
    changed();
}

ShortText readLine() { return editLine(false); }
ShortText readMaskedLine() { return editLine(true); }

ConsoleProgress::ConsoleProgress(int intervalMs, std::function<long long()> clockMs)
    : intervalMs_(intervalMs), clockMs_(clockMs ? std::move(clockMs) : std::function<long long()>(steadyMs)) {}

ConsoleProgress::~ConsoleProgress() {
    if (state().progress == this) settleProgress();
}

bool ConsoleProgress::due() const { return !drawn_ || clockMs_() - lastDrawMs_ >= intervalMs_; }

void ConsoleProgress::show(std::function<void()> draw) {
    auto& s = state();
    if (s.progress != this) settleProgress(); // another progress's state came first
    held_ = std::move(draw);
    s.progress = this;
    if (due()) settleProgress();
}

void ConsoleProgress::drawHeld() {
    std::function<void()> draw = std::move(held_);
    held_ = nullptr;
    drawn_ = true;
    lastDrawMs_ = clockMs_();
    if (draw) draw();
}

} // namespace quillbox
