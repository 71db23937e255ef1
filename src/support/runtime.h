// Every way out of the program goes through here, so the terminal and the log are settled first.
#pragma once

namespace quillbox {

// Registers a function run before the process ends (last registered runs first).
void addExitHook(void (*hook)());
// Runs the exit hooks and ends the process with code.
[[noreturn]] void endProgram(int code);

} // namespace quillbox
