// The console operations of a PC text console over a platform backend. Program-wide state, main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/short_text.h"
#include "terminal/screen.h"

namespace quillbox {

// Key codes from a backend: 0-255 for a key with a character (CP437), keyScan + scan code for a key without.
constexpr int keyScan = 256;

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Screen size as the platform reports it at start-up, and the colours under the cursor then.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual std::uint8_t startForeground() const { return 7; }
    virtual std::uint8_t startBackground() const { return 0; }
    // Bring the real screen up to the model (changed cells, cursor place and visibility), one write.
    virtual void present(const Screen& screen) = 0;
    // The bytes of each console output call, as written (a plain-text backend shows these instead).
    virtual void written(std::string_view /*bytes*/) {}
    virtual void beep() = 0;
    // True when nextKey() would not block; waits at most timeoutMs (-1: for ever).
    virtual bool waitForKey(int timeoutMs) = 0;
    virtual int nextKey() = 0;
    virtual void pause(int ms) = 0;
    // Line input of this platform throws away keys typed ahead before each key.
    virtual bool discardsTypeAhead() const { return false; }
    virtual void discardPendingKeys() {}
    // Terminal back to how the program found it (mode, cursor, colours). Safe to call twice.
    virtual void restore() {}
};

// Start-up: the platform's backend (terminal, or plain text when not a terminal); once, before any output.
void openConsole();
// Binds the console to a given backend (tests, other platforms): the model becomes a blank screen of the
// backend's size in its start colours, window the whole screen, cursor (1, 1), no key held. A backend
// bound before is restored and dropped. Until a backend is bound, output reaches only the model and
// reading a key gives Enter, so nothing can wait for ever.
void openConsoleWith(std::unique_ptr<ConsoleBackend> backend);
ConsoleBackend* consoleBackend();
const Screen& consoleScreen();

// Console output: the output rules of the model; on the screen before the call returns.
void consoleWrite(std::string_view bytes);
inline void consoleWrite(const ShortText& text) { consoleWrite(text.view()); }
inline void consoleWrite(const char* text) { consoleWrite(std::string_view(text)); }
inline void consoleWrite(const std::string& text) { consoleWrite(std::string_view(text)); }
void consoleWriteChar(char c);

void gotoXY(std::uint8_t col, std::uint8_t row);
std::uint8_t whereX();
std::uint8_t whereY();
void clearScreen();
void clearToLineEnd();
void setWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
void setTextColour(std::uint8_t colour);
void setTextBackground(std::uint8_t colour);
// Waits at most ms for a key on the input (at once when one waits or a second code is held), without
// using the processor meanwhile. True when a key waits.
bool waitForKeyMs(std::uint16_t ms);
std::uint8_t readKey();     // waits; keys without a character give 0, then their scan code
void delay(std::uint16_t ms);
void hideCursor();
void showCursor();
ShortText readLine();       // the line editor: 126 characters, Backspace, Escape, Enter; echoed
ShortText readMaskedLine(); // the same, echoing "*"

} // namespace quillbox
