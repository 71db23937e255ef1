// Terminal keyboard input as console key codes: the bytes a terminal sends (xterm, VT220 and Linux console
// escape sequences, UTF-8 or CP437 text, DEL, CR) become 0-255 (CP437) or keyScan + PC scan code.
// Platform-free.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/terminal_charset.h"

namespace quillbox {

// The key code of Alt and a letter (either case): keyScan + the PC scan code of the letter's key; -1 for a
// byte that is no letter.
int altLetterKey(char letter);
// The lower-case letter whose Alt key is key; 0 for any other key.
char letterOfAltKey(int key);

class KeyDecoder {
public:
    // text: how the terminal sends characters beyond ASCII; from a CP437 terminal each byte at or above
    // 0x80 is that CP437 character as it stands, from an 8-bit one the character the charset has there.
    explicit KeyDecoder(TerminalEncoding text = Charset::Utf8) : text_(std::move(text)) {}

    // How long an escape sequence (or a lone ESC) may stay incomplete before it is taken as it stands.
    static constexpr int escapeWaitMs = 30;

    enum class Status { Key, Partial, Empty };
    struct Result {
        Status status;
        int key; // valid when status is Key
    };

    // Appends bytes as the terminal sent them.
    void feed(std::string_view bytes);

    // The next key from the bytes fed. elapsedMs is the time since the last bytes arrived: while the bytes
    // left form only the start of a sequence and elapsedMs < escapeWaitMs, gives Partial; once it is
    // reached, a lone ESC gives 27 and any other unfinished sequence is dropped. ESC and a letter together
    // (as terminals send Alt and a letter) are that Alt key; "ESC O" alone is Alt+O once the wait is over. Bytes that
    // are no key (unknown sequences, invalid UTF-8, characters without a CP437 glyph, NUL) are dropped silently.
    Result next(int elapsedMs);

    bool empty() const { return pos_ >= buf_.size(); }
    void clear();

private:
    enum class Match { Complete, Partial, Invalid };
    Match decodeEscape(std::size_t& length, int& key) const;
    Match decodeUtf8(std::size_t& length, int& key) const;

    TerminalEncoding text_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool afterCr_ = false; // an LF right after a CR belongs to the same Enter
};

// A source of keyboard bytes (a terminal, a pipe, a test script).
class KeySource {
public:
    enum class Read { Data, Timeout, End };
    virtual ~KeySource() = default;
    // Waits at most timeoutMs (-1: for ever) for bytes and appends them to out. End: no bytes will come.
    virtual Read read(std::string& out, int timeoutMs) = 0;
};

// The waiting side of key input: a KeySource through a KeyDecoder, with the escape time-out handled.
class KeyReader {
public:
    explicit KeyReader(KeySource& source, TerminalEncoding text = Charset::Utf8)
        : source_(source), decoder_(std::move(text)) {}

    // True when a key is ready; waits at most timeoutMs (-1: for ever). False on time-out, and when the
    // source has ended with no key left (ended() then tells).
    bool waitForKey(int timeoutMs);
    // The ready key; waits for one if none is. -1 when the source has ended.
    int nextKey();
    bool ended() const { return ended_ && !ready_ && decoder_.empty(); }
    // Takes the next key when it is ready now (no waiting beyond a poll) and equals key; else leaves it.
    bool takeIfReady(int key);
    // Throws away keys already typed (ready, decoded or still in the source).
    void discardPending();

private:
    int sinceLastBytes() const;

    KeySource& source_;
    KeyDecoder decoder_;
    std::optional<int> ready_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point lastBytes_{};
};

} // namespace quillbox
