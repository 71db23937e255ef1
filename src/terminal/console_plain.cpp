#include "terminal/console_plain.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/runtime.h"
#include "support/cp437.h"

namespace quillbox {

PlainConsole::PlainConsole(std::function<void(std::string_view)> sink, std::unique_ptr<KeySource> keys,
                           int width, int height)
    : sink_(std::move(sink)), keys_(std::move(keys)), reader_(*keys_), width_(width), height_(height) {
    window_ = Window{1, 1, width, height};
    onNoKeys = [] {
        std::fwrite(noKeyboardMessage.data(), 1, noKeyboardMessage.size(), stderr);
        std::fflush(stderr);
        endProgram(1);
    };
}

void PlainConsole::newLine() {
    unsent_ += '\n';
    lineHasText_ = false;
}

void PlainConsole::written(std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (b) {
        case '\r': col_ = window_.left; break;
        case '\n':
            newLine();
            if (row_ < window_.bottom) ++row_;
            break;
        case '\b': if (col_ > window_.left) --col_; break;
        case '\a': break;
        default: glyph(b);
        }
    }
}

void PlainConsole::writtenGlyphs(std::string_view bytes) {
    for (char c : bytes) glyph(static_cast<std::uint8_t>(c));
}

void PlainConsole::glyph(std::uint8_t byte) {
    if (byte == 0) unsent_ += ' ';
    else appendCp437AsUtf8(unsent_, byte);
    lineHasText_ = true;
    if (++col_ > window_.right) { // the console wraps at once: so does the text
        col_ = window_.left;
        newLine();
        if (row_ < window_.bottom) ++row_;
    }
}

void PlainConsole::changed(const Screen& screen) {
    window_ = screen.window();
    // A move to another row that the text itself did not make (gotoXY, clearScreen) ends the line.
    if (screen.cursorRow() != row_ && lineHasText_) newLine();
    row_ = screen.cursorRow();
    col_ = screen.cursorCol();
}

void PlainConsole::present(const Screen&) {
    if (unsent_.empty()) return;
    std::string text;
    text.swap(unsent_);
    sink_(text);
}

void PlainConsole::noKeys() {
    onNoKeys();
    std::abort(); // onNoKeys must not return: a key cannot be made up
}

bool PlainConsole::waitForKey(int timeoutMs) {
    if (reader_.waitForKey(timeoutMs)) return true;
    if (reader_.ended()) noKeys();
    return false;
}

int PlainConsole::nextKey() {
    int key = reader_.nextKey();
    if (key < 0) noKeys();
    return key;
}

void PlainConsole::pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace quillbox
