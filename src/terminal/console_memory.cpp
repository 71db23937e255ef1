#include "terminal/console_memory.h"

#include "support/clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quillbox {

MemoryConsole::MemoryConsole(int width, int height) : shown(width, height), width_(width), height_(height) {
    onExhausted = [] {
        std::fputs("MemoryConsole: a key was needed but the script is empty\n", stderr);
        std::abort();
    };
}

MemoryConsole& MemoryConsole::keys(std::string_view chars) {
    for (char c : chars) script_.push_back(static_cast<std::uint8_t>(c));
    return *this;
}

MemoryConsole& MemoryConsole::special(std::uint8_t scan) {
    script_.push_back(keyScan + scan);
    return *this;
}

MemoryConsole& MemoryConsole::idle(int polls) {
    for (int i = 0; i < polls; ++i) script_.push_back(idleMark);
    return *this;
}

MemoryConsole& MemoryConsole::keysWhen(std::function<bool()> ready, std::string_view chars) {
    script_.push_back(gateMark);
    gates_.push_back(std::move(ready));
    return keys(chars);
}

namespace {

long long steadyNowMs() { return millisNow(); }

} // namespace

bool MemoryConsole::openGate() {
    if (script_.empty() || script_.front() != gateMark) return true;
    if (!gates_.front()()) return false;
    script_.pop_front();
    gates_.pop_front();
    gatesOpenedMs.push_back(steadyNowMs());
    return true;
}

bool MemoryConsole::awaitGate(int timeoutMs) {
    // A wait "for ever" still ends: a test whose condition never comes fails instead of hanging.
    const long long end = steadyNowMs() + (timeoutMs < 0 ? 60000 : timeoutMs);
    while (!openGate()) {
        if (steadyNowMs() >= end) {
            if (timeoutMs >= 0) return false;
            std::fputs("MemoryConsole: a keysWhen condition never came; the gate opens\n", stderr);
            script_.pop_front();
            gates_.pop_front();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void MemoryConsole::present(const Screen& screen) {
    ++presents;
    shown = screen;
}

bool MemoryConsole::waitForKey(int timeoutMs) {
    waits.push_back(timeoutMs);
    if (!awaitGate(timeoutMs)) return false;
    if (script_.empty()) {
        if (onExhausted) onExhausted();
        if (script_.empty()) return true; // nextKey gives Enter
    }
    if (script_.front() == idleMark) {
        script_.pop_front();
        return false;
    }
    return true;
}

int MemoryConsole::nextKey() {
    // A blocking read outlasts idle marks and waits for gates.
    const auto skipToKey = [this] {
        while (!script_.empty() && (script_.front() == idleMark || script_.front() == gateMark)) {
            if (script_.front() == idleMark) script_.pop_front();
            else awaitGate(-1);
        }
    };
    skipToKey();
    if (script_.empty()) {
        if (onExhausted) onExhausted();
        skipToKey();
        if (script_.empty()) return keys::enter;
    }
    const int key = script_.front();
    script_.pop_front();
    return key;
}

bool MemoryConsole::takeKeyIfWaiting(int key) {
    if (!openGate() || script_.empty()) return false;
    if (script_.front() == idleMark) {
        script_.pop_front();
        return false;
    }
    if (script_.front() != key) return false;
    script_.pop_front();
    return true;
}

void MemoryConsole::discardPendingKeys() {
    ++discards;
    // Keys behind an idle mark or a gate that has not opened are not typed yet: they stay.
    while (!script_.empty() && script_.front() != idleMark && script_.front() != gateMark) script_.pop_front();
}

MemoryConsole& openMemoryConsole(int width, int height) {
    auto backend = std::make_unique<MemoryConsole>(width, height);
    MemoryConsole& console = *backend;
    openConsoleWith(std::move(backend));
    return console;
}

} // namespace quillbox
