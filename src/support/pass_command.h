// The command that hands out the password or access token (poppasscmd): a keyring or password manager,
// or an OAuth2 helper. Its output is a secret: nothing here logs or shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillbox {

enum class PassCommandStatus {
    ok,         // exit status 0 and a first line that is not empty
    notStarted, // the shell could not be started
    failed,     // a non-zero exit status, or ended by a signal
    empty,      // exit status 0 and an empty first line (or no output)
    timedOut,   // still running at the deadline: ended
    calledOff   // calledOff said so: ended
};

struct PassCommandResult {
    PassCommandStatus status = PassCommandStatus::notStarted;
    std::string secret; // the first line of the output without its line end; only with ok
    int exitCode = -1;  // with failed: the exit status, -1 after a signal
};

// Runs command through the system's shell (/bin/sh -c; cmd /c on Win32) in folder, with no input and its
// standard error discarded (it would draw over the screen), and takes the first line of its standard
// output, without CR LF. The command and whatever it starts are ended at deadline (a millisNow reading),
// or as soon as calledOff, asked at least every 100 ms, gives true. Output past 64 KiB is read and dropped.
PassCommandResult runPassCommand(const std::string& command, const std::string& folder, std::int64_t deadline,
                                 const std::function<bool()>& calledOff = {});

// The first line of a command's output, without its line end (LF or CR LF).
std::string passCommandFirstLine(const std::string& output);

// For the platform files: waits for the running command, slice by slice, until waitSlice(msLeft) gives
// true, which it does once the command has ended (it waits at most msLeft, always above 0): ok then.
// calledOff or timedOut when calledOff (may be empty, asked before each slice) said so or the deadline
// came first.
PassCommandStatus waitForPassCommand(std::int64_t deadline, const std::function<bool()>& calledOff,
                                     const std::function<bool(std::int64_t msLeft)>& waitSlice);

// The words for a result that is not ok, for the screen and the log (never the output).
const char* passCommandProblem(const PassCommandResult& result);

} // namespace quillbox
