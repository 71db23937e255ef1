// The console on the Win32 console: the model's cells written into the screen buffer with the console API,
// keys read as console input events. Falls back to plain text when standard output is not a console.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/runtime.h"
#include "terminal/console.h"
#include "terminal/console_plain.h"
#include "support/clock.h"
#include "support/cp437.h"
#include "terminal/shown_screen.h"
#include "terminal/key_decoder.h"

namespace quillbox {

namespace {

// What restoring needs, kept where the Ctrl-C handler thread may use it: plain data and handles only.
struct RestoreState {
    volatile LONG active = 0;
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE input = INVALID_HANDLE_VALUE;
    CONSOLE_CURSOR_INFO cursor{};
    bool haveCursor = false;
    WORD attribute = 7;
    bool haveAttribute = false;
    DWORD inputMode = 0;
    bool haveInputMode = false;
};
RestoreState restoreState;

// Cursor shape, text attribute and input mode back as the program found them. Safe to call twice and
// from the Ctrl-C handler thread.
void restoreConsole() {
    if (InterlockedExchange(&restoreState.active, 0) == 0) return;
    if (restoreState.haveCursor) SetConsoleCursorInfo(restoreState.output, &restoreState.cursor);
    if (restoreState.haveAttribute) SetConsoleTextAttribute(restoreState.output, restoreState.attribute);
    if (restoreState.haveInputMode) SetConsoleMode(restoreState.input, restoreState.inputMode);
}

// Ctrl-C, Ctrl-Break and closing the window end the program at once; the console is put right first and
// the system's own handler then ends the process.
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: restoreConsole(); break;
    default: break;
    }
    return FALSE;
}

// Ctrl-C only puts the console back: its handler runs on a thread of its own.
void installRestoreHandlers() {
    if (!restoreConsoleOnExit(restoreConsole)) return;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

// The PC scan code of a key that gives no character, for the keys whose event carries none (some
// consoles leave wVirtualScanCode 0). 0: not a key the console layer gives (Shift, Ctrl, Alt, locks).
int scanForVirtualKey(WORD vk) {
    switch (vk) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL: return 0;
    case VK_UP: return 72;
    case VK_DOWN: return 80;
    case VK_LEFT: return 75;
    case VK_RIGHT: return 77;
    case VK_HOME: return 71;
    case VK_END: return 79;
    case VK_PRIOR: return 73;
    case VK_NEXT: return 81;
    case VK_INSERT: return 82;
    case VK_DELETE: return 83;
    case VK_F11: return 133;
    case VK_F12: return 134;
    default: break;
    }
    if (vk >= VK_F1 && vk <= VK_F10) return 59 + (vk - VK_F1);
    return static_cast<int>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
}

// The console layer's key code for one key-down event: the character in CP437, or keyScan + scan code.
// -1 for events that are no key (modifiers alone, characters without a CP437 form).
int keyOfEvent(const KEY_EVENT_RECORD& key) {
    const char32_t ch = key.uChar.UnicodeChar;
    // ASCII, control keys included (Enter 13, Backspace 8, Escape 27), is its own code. Above it the
    // CP437 byte of the glyph, but never a control code: a typed or pasted "♪" must not become Enter.
    // Alt and a letter gives 0 and the letter's scan code, as on a PC; AltGr (Alt with Ctrl) types text.
    const DWORD state = key.dwControlKeyState;
    if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
        (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0) {
        const WORD vk = key.wVirtualKeyCode;
        const int alt = ch != 0 && ch < 0x80 ? altLetterKey(static_cast<char>(ch))
                        : vk >= 'A' && vk <= 'Z' ? altLetterKey(static_cast<char>(vk))
                                                 : -1;
        if (alt >= 0) return alt;
    }
    if (ch != 0 && ch < 0x80) return static_cast<int>(ch);
    if (ch != 0) {
        const int byte = unicodeToCp437(ch);
        return byte >= 0x80 ? byte : -1;
    }
    if (scanForVirtualKey(key.wVirtualKeyCode) == 0) return -1;
    const int scan = key.wVirtualScanCode != 0 ? key.wVirtualScanCode : scanForVirtualKey(key.wVirtualKeyCode);
    return scan > 0 ? keyScan + (scan & 0xFF) : -1;
}

// Takes every input event waiting on the console and appends the keys among them to keys.
// False when the console input cannot be read.
bool drainConsoleInput(HANDLE input, std::deque<int>& keys) {
    for (;;) {
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(input, &waiting)) return false;
        if (waiting == 0) return true;
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputW(input, records, waiting < 64 ? waiting : 64, &got)) return false;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
            if (!key.bKeyDown) continue;
            const int code = keyOfEvent(key);
            if (code < 0) continue;
            for (WORD n = key.wRepeatCount ? key.wRepeatCount : 1; n > 0; --n) keys.push_back(code);
        }
    }
}

// Milliseconds left of a wait of timeoutMs begun at start; INFINITE for a wait for ever.
DWORD remainingMs(int timeoutMs, ULONGLONG start) {
    if (timeoutMs < 0) return INFINITE;
    const ULONGLONG spent = static_cast<ULONGLONG>(millisNow()) - start;
    return spent >= static_cast<ULONGLONG>(timeoutMs) ? 0 : static_cast<DWORD>(timeoutMs - spent);
}

[[noreturn]] void noKeyboard() {
    restoreConsole();
    const char* text = "quillbox: no keyboard: the console input cannot be read\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    endProgram(1);
}

class Win32Console : public ConsoleBackend {
public:
    Win32Console(HANDLE output, HANDLE input, const CONSOLE_SCREEN_BUFFER_INFO& info)
        : output_(output), input_(input), width_(info.dwSize.X), height_(info.dwSize.Y),
          row_(static_cast<std::size_t>(width_)) {
        shown_.reset(width_, height_); // the buffer's old contents are not the model's
        // The colours under the cursor are the start colours; the screen buffer's own attribute if the
        // cell cannot be read.
        WORD attribute = info.wAttributes;
        DWORD read = 0;
        if (!ReadConsoleOutputAttribute(output_, &attribute, 1, info.dwCursorPosition, &read) || read != 1) {
            attribute = info.wAttributes;
        }
        startFg_ = static_cast<std::uint8_t>(attribute & 0x0F);
        startBg_ = static_cast<std::uint8_t>((attribute >> 4) & 0x07);
        if (GetConsoleCursorInfo(output_, &cursorShape_)) cursorShape_.bVisible = TRUE;
        else cursorShape_ = CONSOLE_CURSOR_INFO{25, TRUE};
    }

    int width() const override { return width_; }
    int height() const override { return height_; }
    std::uint8_t startForeground() const override { return startFg_; }
    std::uint8_t startBackground() const override { return startBg_; }

    void present(const Screen& screen) override {
        for (int row = 1; row <= height_; ++row) presentRow(screen, row);
        const int col = screen.cursorCol(), row = screen.cursorRow();
        if (col != cursorCol_ || row != cursorRow_) {
            SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(col - 1), static_cast<SHORT>(row - 1)});
            cursorCol_ = col;
            cursorRow_ = row;
        }
        if (screen.cursorVisible() != cursorVisible_) setCursorVisible(screen.cursorVisible());
        // The console sounds BEL itself when it is written as text, and the cursor does not move.
        for (; bells_ > 0; --bells_) {
            DWORD written = 0;
            WriteConsoleA(output_, "\a", 1, &written, nullptr);
        }
    }

    void beep() override { ++bells_; }

    bool waitForKey(int timeoutMs) override {
        const ULONGLONG start = static_cast<ULONGLONG>(millisNow());
        bool lookedOnce = false;
        for (;;) {
            if (!drainConsoleInput(input_, keys_)) noKeyboard();
            if (!keys_.empty()) return true;
            DWORD left = remainingMs(timeoutMs, start);
            if (left == 0) {
                // A console that turns terminal bytes into input events on its own thread (Wine on a
                // terminal) may not have done so yet for a key just typed: give it 1 ms, once.
                if (lookedOnce) return false;
                lookedOnce = true;
                left = 1;
            }
            // Mouse, focus and size events wake the wait too; the loop drops them and waits again.
            const DWORD woke = WaitForSingleObject(input_, left);
            if (woke == WAIT_FAILED) noKeyboard();
            if (woke == WAIT_TIMEOUT) return false;
        }
    }

    int nextKey() override {
        while (keys_.empty()) waitForKey(-1);
        const int key = keys_.front();
        keys_.pop_front();
        return key;
    }

    void pause(int ms) override {
        if (ms > 0) Sleep(static_cast<DWORD>(ms));
    }

    bool takeKeyIfWaiting(int key) override {
        if (!drainConsoleInput(input_, keys_) || keys_.empty() || keys_.front() != key) return false;
        keys_.pop_front();
        return true;
    }

    bool discardsTypeAhead() const override { return true; }
    void discardPendingKeys() override {
        // A console that turns terminal bytes into input events on its own thread (Wine on a terminal) is
        // given 5 ms for keys just typed, so they are in its buffer to be thrown away too.
        std::deque<int> dropped;
        while (WaitForSingleObject(input_, 5) == WAIT_OBJECT_0 && drainConsoleInput(input_, dropped)) {
            dropped.clear();
        }
        keys_.clear();
        FlushConsoleInputBuffer(input_);
    }

    void restore() override { restoreConsole(); }

private:
    // Writes the part of one row that looks different (first to last such cell) in one call.
    void presentRow(const Screen& screen, int row) {
        int first = 0, last = 0;
        if (!shown_.changedSpan(screen, row, first, last)) return;
        for (int col = first; col <= last; ++col) {
            const Cell& cell = screen.at(col, row);
            row_[col - first].Char.UnicodeChar = static_cast<WCHAR>(cp437ToUnicode(cell.ch));
            row_[col - first].Attributes = static_cast<WORD>((cell.fg & 0x0F) | ((cell.bg & 0x07) << 4));
        }
        const SHORT y = static_cast<SHORT>(row - 1);
        SMALL_RECT area{static_cast<SHORT>(first - 1), y, static_cast<SHORT>(last - 1), y};
        if (WriteConsoleOutputW(output_, row_.data(), COORD{static_cast<SHORT>(last - first + 1), 1}, COORD{0, 0},
                                &area)) {
            shown_.record(screen, row, first, last);
        }
    }

    // hideCursor remembers the shape of a shown cursor; showCursor brings that shape back.
    void setCursorVisible(bool visible) {
        CONSOLE_CURSOR_INFO now{};
        if (!visible && GetConsoleCursorInfo(output_, &now) && now.bVisible) cursorShape_ = now;
        CONSOLE_CURSOR_INFO wanted = cursorShape_;
        wanted.bVisible = visible ? TRUE : FALSE;
        SetConsoleCursorInfo(output_, &wanted);
        cursorVisible_ = visible;
    }

    HANDLE output_, input_;
    int width_, height_;
    std::uint8_t startFg_ = 7, startBg_ = 0;
    ShownScreen shown_;             // what the screen buffer holds, where it is known
    std::vector<CHAR_INFO> row_;    // one row's cells on their way out
    int cursorCol_ = -1, cursorRow_ = -1;
    bool cursorVisible_ = true;
    CONSOLE_CURSOR_INFO cursorShape_{};
    int bells_ = 0; // for the next present, after its cells
    std::deque<int> keys_;
};

// Keys for the plain-text backend when standard input is not the console: its bytes as they come.
class HandleKeySource : public KeySource {
public:
    explicit HandleKeySource(HANDLE handle) : handle_(handle), pipe_(GetFileType(handle) == FILE_TYPE_PIPE) {}

    Read read(std::string& out, int timeoutMs) override {
        if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) return Read::End;
        if (pipe_) {
            // A pipe cannot be waited on; look every 10 ms until bytes come, the writer goes or time is up.
            const ULONGLONG start = static_cast<ULONGLONG>(millisNow());
            for (;;) {
                DWORD available = 0;
                if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) return Read::End;
                if (available > 0) break;
                const DWORD left = remainingMs(timeoutMs, start);
                if (left == 0) return Read::Timeout;
                Sleep(left < 10 ? left : 10);
            }
        }
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) || got == 0) return Read::End;
        out.append(buffer, got);
        return Read::Data;
    }

private:
    HANDLE handle_;
    bool pipe_;
};

// Keys for the plain-text backend when standard input is the console but output goes elsewhere: key
// events as the bytes a terminal would send, so the plain backend's decoder reads them.
class ConsoleKeySource : public KeySource {
public:
    explicit ConsoleKeySource(HANDLE input) : input_(input) {}

    Read read(std::string& out, int timeoutMs) override {
        const ULONGLONG start = static_cast<ULONGLONG>(millisNow());
        std::deque<int> keys;
        for (;;) {
            if (!drainConsoleInput(input_, keys)) return Read::End;
            if (!keys.empty()) break;
            const DWORD left = remainingMs(timeoutMs, start);
            if (left == 0) return Read::Timeout;
            const DWORD woke = WaitForSingleObject(input_, left);
            if (woke == WAIT_FAILED) return Read::End;
            if (woke == WAIT_TIMEOUT) return Read::Timeout;
        }
        for (int key : keys) {
            switch (key) {
            case keyScan + 72: out += "\x1b[A"; break;
            case keyScan + 80: out += "\x1b[B"; break;
            case keyScan + 77: out += "\x1b[C"; break;
            case keyScan + 75: out += "\x1b[D"; break;
            default:
                if (const char letter = letterOfAltKey(key); letter != 0) out += {'\x1b', letter};
                else if (key < 0x80) out += static_cast<char>(key); // ASCII and control keys as typed
                else if (key < keyScan) appendCp437AsUtf8(out, static_cast<std::uint8_t>(key));
            }
        }
        return Read::Data;
    }

private:
    HANDLE input_;
};

class Win32PlainConsole : public PlainConsole {
public:
    using PlainConsole::PlainConsole;
    void restore() override { restoreConsole(); }
};

bool isConsoleInput(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// Processed input keeps Ctrl-C with the system (it ends the program); mouse and window events are not
// wanted. The old mode comes back at the end.
void setKeyboardMode(HANDLE input) {
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return;
    restoreState.input = input;
    restoreState.inputMode = mode;
    restoreState.haveInputMode = true;
    DWORD wanted = (mode | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
    SetConsoleMode(input, wanted);
}

// Wine on a terminal starts taking keys from the terminal at the first wait on the console input, not
// before: keys typed while the program is busy until then become input events only later, too late for
// line input to throw them away. A wait of no time at start-up sets that going; elsewhere it does nothing.
void startTakingKeys(HANDLE input) { WaitForSingleObject(input, 0); }

} // namespace

// Standard output decides the backend: the console gets the cells written into its screen buffer,
// anything else plain text. Keys come from the console; when standard input is not the console but
// output is, from the console's own input (CONIN$).
void openConsole() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::unique_ptr<ConsoleBackend> backend;
    if (output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleScreenBufferInfo(output, &info) &&
        info.dwSize.X > 0 && info.dwSize.Y > 0) {
        if (!isConsoleInput(input)) {
            input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        }
        restoreState.output = output;
        restoreState.haveCursor = GetConsoleCursorInfo(output, &restoreState.cursor) != 0;
        restoreState.attribute = info.wAttributes;
        restoreState.haveAttribute = true;
        setKeyboardMode(input);
        startTakingKeys(input);
        backend = std::make_unique<Win32Console>(output, input, info);
    } else {
        std::unique_ptr<KeySource> keys;
        if (isConsoleInput(input)) {
            setKeyboardMode(input);
            startTakingKeys(input);
            keys = std::make_unique<ConsoleKeySource>(input);
        } else {
            keys = std::make_unique<HandleKeySource>(input);
        }
        backend = std::make_unique<Win32PlainConsole>(
            [output](std::string_view text) {
                DWORD written = 0;
                WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            },
            std::move(keys));
    }
    restoreState.active = 1;
    installRestoreHandlers();
    openConsoleWith(std::move(backend));
}

} // namespace quillbox
