// The program's spine: start-up order, main loop, quitting. Says how the run ended; main turns that into
// the exit code.
#pragma once

namespace quillbox {

// How a run ended.
enum class RunEnd {
    help,             // the help text was shown
    noConfiguration,  // the configuration file is missing (the setup was declined or abandoned)
    configured,       // a setup was completed
    configNotWritten, // a setup was completed but its file could not be written
    connectionDown,   // the server's name did not resolve at start-up
    quit,             // Quit from the menu
    alreadyRunning,   // another run holds this folder (or the folder could not be locked)
    authorized,       // --authorize stored the tokens
    notAuthorized,    // --authorize ended without tokens (declined, run out, called off, a failure)
};

// The lock file of a run, in the current folder beside quillbox.cfg and todel.dat.
constexpr const char* folderLockName = "quillbox.lck";

// The process's exit code for an end: 1 after the help text, 3 when the setup's file could not be
// written, 4 when another run holds the folder, 5 when --authorize stored no tokens, 0 otherwise.
int exitCode(RunEnd end);
// The whole run: brings the console up (openConsole), runs runProgram, then the exit hooks (log entries
// written, terminal restored). Gives the exit code for main to return.
int runQuillbox(int argc, char** argv);
// The run on a console that is already open: help, setup and settings, log, start screen, network
// check, main loop, quitting.
RunEnd runProgram(int argc, char** argv);

} // namespace quillbox
