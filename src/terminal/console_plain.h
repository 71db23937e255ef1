// A console backend for output that is not a terminal (a file, a pipe): the text as UTF-8, in order, with
// a newline wherever the output moves to another row; no escape sequences, no beeps. The text gathers
// between flushes and goes out in one piece at each. Keys come from a KeySource (standard input as a byte
// stream). Platform-free.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "terminal/console.h"
#include "terminal/key_decoder.h"

namespace quillbox {

class PlainConsole : public ConsoleBackend {
public:
    // Writes the text through sink (at each present, what gathered since the one before; each piece on its
    // way before the call returns) and reads keys from keys. When keys has ended and a key is needed, onNoKeys runs; it
    // must not return normally (the default prints one line on stderr and ends the program through endProgram(1)).
    PlainConsole(std::function<void(std::string_view)> sink, std::unique_ptr<KeySource> keys, int width = 80,
                 int height = 25);

    std::function<void()> onNoKeys;

    int width() const override { return width_; }
    int height() const override { return height_; }
    void present(const Screen& screen) override;
    void changed(const Screen& screen) override;
    void written(std::string_view bytes) override;
    void writtenGlyphs(std::string_view bytes) override;
    void beep() override {}
    bool waitForKey(int timeoutMs) override;
    int nextKey() override;
    void pause(int ms) override;
    void discardPendingKeys() override { reader_.discardPending(); }
    bool takeKeyIfWaiting(int key) override { return reader_.takeIfReady(key); }

private:
    void newLine();
    void glyph(std::uint8_t byte);
    void noKeys();

    std::function<void(std::string_view)> sink_;
    std::string unsent_; // the text since the last present
    std::unique_ptr<KeySource> keys_;
    KeyReader reader_;
    int width_, height_;
    // Where the output stands, by the same rules as the model, to tell a wrap or a line feed from a jump.
    Window window_;
    int col_ = 1, row_ = 1;
    bool lineHasText_ = false;
};

// The message printed when a key is needed and standard input has ended.
constexpr std::string_view noKeyboardMessage =
    "quillbox: no keyboard: standard input is not a terminal and has ended\n";

} // namespace quillbox
