// What settles the terminal and the log before the process ends: main runs the hooks before it returns
// its exit code; endProgram is for the few ends that cannot return to main (a terminal that has gone).
#pragma once

namespace quillbox {

// Registers a function run before the process ends (last registered runs first).
void addExitHook(void (*hook)());
// Runs the hooks registered so far, last first, each once: a hook is taken off the list before it runs.
void runExitHooks();
// Runs the exit hooks and ends the process with code.
[[noreturn]] void endProgram(int code);

} // namespace quillbox
