// A backend without a real screen: keys come from a script, everything is recorded. For tests.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/console.h"

namespace quillbox {

class MemoryConsole : public ConsoleBackend {
public:
    explicit MemoryConsole(int width = 80, int height = 25);

    // Script: characters as typed, keys without a character by scan code, and polls that find no key.
    // The keys before the first idle mark count as typed ahead: a discard of typed-ahead keys drops
    // them, so a key meant for a prompt that discards comes after an idle mark.
    MemoryConsole& keys(std::string_view chars);
    MemoryConsole& special(std::uint8_t scan);
    MemoryConsole& idle(int polls = 1);
    // Keys that arrive only once ready() holds: a key typed at a moment of the test's choosing (while the
    // server is silent at a step, say). ready is asked, on the program's thread, at every look for a key
    // while it stands at the front of the script; a wait for a key polls it every millisecond.
    MemoryConsole& keysWhen(std::function<bool()> ready, std::string_view chars);
    // When each gate of keysWhen opened, in steady-clock milliseconds, in order.
    std::vector<long long> gatesOpenedMs;

    // Called when a key is needed and the script is empty; the default prints a message and aborts, so a
    // test that forgets a key fails at once instead of hanging. It may script more keys; when it leaves
    // the script empty, the key read is Enter.
    std::function<void()> onExhausted;

    int beeps = 0;
    int presents = 0;                     // flushes that reached the backend
    Screen shown;                         // the model as the last present had it: what a user would see
    std::vector<int> pauses;              // every delay, in ms
    std::vector<int> waits;               // the time-out of every waitForKey, in ms
    std::string output;                   // every byte written through the console, in order
    std::vector<std::string> writes;      // the bytes of each console output call
    bool keysLeft() const { return !script_.empty(); }

    int width() const override { return width_; }
    int height() const override { return height_; }
    void present(const Screen& screen) override;
    void written(std::string_view bytes) override {
        output.append(bytes);
        writes.emplace_back(bytes);
    }
    void beep() override { ++beeps; }
    // An idle mark at the front is consumed and gives false; a key gives true and stays.
    bool waitForKey(int timeoutMs) override;
    // Skips idle marks (a blocking read outlasts them).
    int nextKey() override;
    // Idle marks at the front are consumed (each a poll that found nothing) and give false.
    bool takeKeyIfWaiting(int key) override;
    void pause(int ms) override { pauses.push_back(ms); }
    // Drops the keys before the first idle mark (the mark stays: the keys after it come later).
    void discardPendingKeys() override;
    int discards = 0; // calls of discardPendingKeys

private:
    static constexpr int idleMark = -1;
    static constexpr int gateMark = -2;
    // Opens the gate at the front of the script when its condition holds; false while it stays shut.
    bool openGate();
    // Waits up to timeoutMs (-1: for ever) for the gate at the front to open.
    bool awaitGate(int timeoutMs);
    int width_, height_;
    std::deque<int> script_;
    std::deque<std::function<bool()>> gates_;
};

// Binds a fresh MemoryConsole and gives it to the caller (owned by the console layer).
MemoryConsole& openMemoryConsole(int width = 80, int height = 25);

} // namespace quillbox
