// The console operations of a PC text console over a platform backend. Program-wide state, main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/short_text.h"
#include "terminal/keys.h"
#include "terminal/screen.h"

namespace quillbox {


class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Screen size as the platform reports it at start-up, and the colours under the cursor then.
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual std::uint8_t startForeground() const { return 7; }
    virtual std::uint8_t startBackground() const { return 0; }
    // Bring the real screen up to the model (changed cells, cursor place and visibility) and sound the
    // bells beeped since the last present, in one write where the platform allows. Called only when the
    // program flushes (see flushConsole), not once per console call.
    virtual void present(const Screen& screen) = 0;
    // After every console call, the model as it now stands; for a backend that follows the calls one by
    // one (the plain text). Nothing may reach the screen here.
    virtual void changed(const Screen& /*screen*/) {}
    // The bytes of each console output call, as written (a plain-text backend shows these instead).
    virtual void written(std::string_view /*bytes*/) {}
    // The bytes of a glyph call (consoleWriteGlyphs): each one a character, none a control.
    virtual void writtenGlyphs(std::string_view bytes) { written(bytes); }
    // One bell, as its BEL is written; a real screen sounds it with the present() that follows.
    virtual void beep() = 0;
    // True when nextKey() would not block; waits at most timeoutMs (-1: for ever).
    virtual bool waitForKey(int timeoutMs) = 0;
    virtual int nextKey() = 0;
    virtual void pause(int ms) = 0;
    // Line input of this platform throws away keys typed ahead before each key.
    virtual bool discardsTypeAhead() const { return false; }
    virtual void discardPendingKeys() {}
    // Takes the next key only when it has been typed already and is the given one; never waits, never
    // ends the program, leaves any other key queued.
    virtual bool takeKeyIfWaiting(int /*key*/) { return false; }
    // Terminal back to how the program found it (mode, cursor, colours). Safe to call twice.
    virtual void restore() {}
};

// Start-up: the platform's backend (terminal, or plain text when not a terminal); once, before any output.
void openConsole();
// Binds the console to a given backend (tests, other platforms): the model becomes a blank screen of the
// backend's size in its start colours, window the whole screen, cursor (1, 1), no key held. A backend
// bound before is flushed, restored and dropped. Until a backend is bound, output reaches only the model
// and reading a key gives Enter, so nothing can wait for ever.
void openConsoleWith(std::unique_ptr<ConsoleBackend> backend);
ConsoleBackend* consoleBackend();
const Screen& consoleScreen();

// Output reaches the model at once and the real screen only when the program flushes: at every wait on
// the keyboard (waitForKeyMs, readKey, the line editor), at delay(), when the program ends through
// endProgram() or exit(), and at flushConsole(). So a screen costs about one write, holding only the
// cells that differ from what the terminal shows; a screen drawn and replaced with no wait between is
// never sent. A fatal signal restores the terminal without sending what is still unsent.
//
// Sends the changes since the last flush; nothing when there are none, so it is cheap to call often.
// Call it before anything that may block without the console knowing, above all before waiting for the
// server (connect, TLS handshake, each read that may block), so the user sees what the program waits on.
void flushConsole();
// The same and a held-back progress state too: for the platform's ways out, before the terminal is put
// back.
void flushConsoleAtEnd();
// For a platform's console: has restore (which puts the terminal back as the program found it) run on the
// ways out that may still write, endProgram and exit, after flushConsoleAtEnd, so what the program drew
// last is seen before. True on the first call; a later one changes nothing and gives false.
bool restoreConsoleOnExit(void (*restore)());
// The same as flushConsoleAtEnd, for a wait on the server that has lasted (a slice of it went by with
// nothing): the screen then tells the step awaited, the latest progress state included.
void flushConsoleWaiting();

// Progress that changes faster than the eye can follow (a counter of messages fetched): each state is
// drawn at once when intervalMs have passed since the last draw, else held back; a held-back state is
// drawn before the next other console call, at the next wait on the keyboard or delay(), at a
// flushConsole() that finds it due, and when the object goes. So the screen always shows the latest state
// once anything else happens or the user is waited on, and skipped states are those that the next state
// replaced with nothing between. Each draw must cover what the one before drew (a fixed place, numbers
// that only grow), and it must not wait for a key. Main thread only.
//
//   ConsoleProgress progress;                       // before the loop, living as long as it
//   for (int n = 1; n <= count; ++n) {
//       progress.show([n] { gotoXY(50, 14); consoleWrite(numberText(n)); });
//       ... work that may fail and draw its own screen: the last state is drawn before it ...
//   }
class ConsoleProgress {
public:
    // clockMs: a monotonic clock in milliseconds (tests give their own).
    explicit ConsoleProgress(int intervalMs = 20, std::function<long long()> clockMs = {});
    ~ConsoleProgress();
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // The latest state: drawn now when due, else held back, replacing a state held back before.
    void show(std::function<void()> draw);
    // True when a state shown now would be drawn at once.
    bool due() const;

private:
    friend struct ConsoleProgressAccess; // the console draws a held-back state
    void drawHeld();

    int intervalMs_;
    std::function<long long()> clockMs_;
    std::function<void()> held_;
    bool drawn_ = false; // drawn at least once; lastDrawMs_ is valid
    long long lastDrawMs_ = 0;
};

// Console output: the output rules of the model, on the screen at the next flush.
void consoleWrite(std::string_view bytes);
inline void consoleWrite(const ShortText& text) { consoleWrite(text.view()); }
inline void consoleWrite(const char* text) { consoleWrite(std::string_view(text)); }
inline void consoleWrite(const std::string& text) { consoleWrite(std::string_view(text)); }
void consoleWriteChar(char c);
// Text from outside (a server, a file): every byte a cell showing its glyph, CR, LF, BS, BEL, TAB and ESC
// included, so no byte of it can move the cursor, ring the bell or reach the terminal as a control.
// Wraps and scrolls as ordinary characters do.
void consoleWriteGlyphs(std::string_view bytes);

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
// For work that the user may call off (a fetch): true, and the key taken, when the next key typed is
// Escape; false at once otherwise, with every key typed ahead left for the prompts that follow. Neither
// waits nor flushes.
bool takeEscapeIfWaiting();
// Throws away every key typed ahead of this moment (the second code of a key included), after sending
// the screen, so that only a key pressed after what is now shown can answer it. For questions whose
// answer destroys something.
void discardTypedAheadKeys();
std::uint8_t readKey();     // waits; keys without a character give 0, then their scan code
void delay(std::uint16_t ms);
void hideCursor();
void showCursor();
ShortText readLine();       // the line editor: 126 characters, Backspace, Escape, Enter; echoed
ShortText readMaskedLine(); // the same, echoing "*"

// Work the user is not to see (a check behind the screen being read): while an object lives, output
// reaches a scratch model and no screen, a key read is Enter and nothing waits on the keyboard; when it
// goes, the model is as it was and the console goes on from there. Not nested; main thread only.
class ConsoleOutOfSight {
public:
    ConsoleOutOfSight();
    ~ConsoleOutOfSight();
    ConsoleOutOfSight(const ConsoleOutOfSight&) = delete;
    ConsoleOutOfSight& operator=(const ConsoleOutOfSight&) = delete;

private:
    Screen screen_;
    std::unique_ptr<ConsoleBackend> backend_;
    bool unsent_ = false;
};

} // namespace quillbox
