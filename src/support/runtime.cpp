#include "support/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace quillbox {

namespace {

struct Hooks {
    std::mutex lock;
    std::vector<void (*)()> list;
};

Hooks& hooks() {
    static Hooks* all = new Hooks; // never destroyed: may be used while the process ends
    return *all;
}

[[noreturn]] void leave(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::exit(code);
}

} // namespace

// Taking each hook off the list before running it means a hook that ends the program again does not
// run itself or an earlier hook a second time; the remaining hooks still run.
void runExitHooks() {
    Hooks& h = hooks();
    for (;;) {
        void (*hook)() = nullptr;
        {
            std::lock_guard<std::mutex> guard(h.lock);
            if (h.list.empty()) return;
            hook = h.list.back();
            h.list.pop_back();
        }
        if (hook) hook();
    }
}

void addExitHook(void (*hook)()) {
    if (hook == nullptr) return;
    Hooks& h = hooks();
    std::lock_guard<std::mutex> guard(h.lock);
    h.list.push_back(hook);
}

void endProgram(int code) {
    runExitHooks();
    leave(code);
}

} // namespace quillbox
