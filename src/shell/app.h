// The program's spine: start-up order, main loop, quitting. Gives the exit code.
#pragma once

namespace quillbox {

// The whole run: brings the console up (openConsole), then runProgram. Every end goes through
// endProgram, so the terminal is restored and the exit code is 1 after the help text, 0 otherwise.
int runQuillbox(int argc, char** argv);
// The run on a console that is already open: help, setup and settings, log, start screen, network
// check, main loop, quitting. Does not return.
[[noreturn]] void runProgram(int argc, char** argv);
// Erases this program's capture files ("n.tmp", "n.siz", any case) in the current directory; every
// other file and every directory stays. Files that cannot be erased are skipped silently.
void sweepCaptureFiles();

} // namespace quillbox
