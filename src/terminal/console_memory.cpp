#include "terminal/console_memory.h"

#include <cstdio>
#include <cstdlib>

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

void MemoryConsole::present(const Screen& screen) {
    ++presents;
    shown = screen;
}

bool MemoryConsole::waitForKey(int timeoutMs) {
    waits.push_back(timeoutMs);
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
    while (!script_.empty() && script_.front() == idleMark) script_.pop_front();
    if (script_.empty()) {
        if (onExhausted) onExhausted();
        while (!script_.empty() && script_.front() == idleMark) script_.pop_front();
        if (script_.empty()) return 13;
    }
    const int key = script_.front();
    script_.pop_front();
    return key;
}

bool MemoryConsole::takeKeyIfWaiting(int key) {
    if (script_.empty()) return false;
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
    while (!script_.empty() && script_.front() != idleMark) script_.pop_front();
}

MemoryConsole& openMemoryConsole(int width, int height) {
    auto backend = std::make_unique<MemoryConsole>(width, height);
    MemoryConsole& console = *backend;
    openConsoleWith(std::move(backend));
    return console;
}

} // namespace quillbox
