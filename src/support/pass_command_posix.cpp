#include "support/pass_command.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace quillbox {

namespace {

constexpr std::size_t outputLimit = std::size_t{64} * 1024;
constexpr int sliceMs = 100;

// Waits for the child without blocking past deadline; true with status once it has ended.
bool reaped(pid_t pid, int& status) {
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno == EINTR) continue;
        return got < 0; // an error: nothing left to wait for
    }
}

} // namespace

PassCommandResult runPassCommand(const std::string& command, const std::string& folder, std::int64_t deadline,
                                 const std::function<bool()>& calledOff) {
    PassCommandResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        ::setpgid(0, 0); // its own group, so a command that outlives the deadline is ended with all it started
        const int none = ::open("/dev/null", O_RDWR);
        if (none < 0 || ::dup2(none, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(none, 2) < 0) ::_exit(127);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also here: whichever runs first, the group exists before it is signalled
    ::close(out[1]);

    std::string output;
    bool open = true;
    int status = 0;
    // Reads what the command wrote within waitMs; false once its output has ended.
    auto readSome = [&](int waitMs) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready <= 0) return ready == 0 || errno == EINTR;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got < 0) return errno == EINTR;
        if (got == 0) return false;
        output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                    outputLimit - std::min(outputLimit, output.size())));
        return true;
    };
    const PassCommandStatus waited = waitForPassCommand(deadline, calledOff, [&](std::int64_t msLeft) {
        const int waitMs = static_cast<int>(std::min<std::int64_t>(msLeft, open ? sliceMs : 10));
        if (open) open = readSome(waitMs);
        else ::poll(nullptr, 0, waitMs);
        // Its exit ends the wait even while something it left running holds the output open.
        if (!reaped(pid, status)) return false;
        while (open && output.size() < outputLimit) {
            const std::size_t before = output.size();
            open = readSome(0);
            if (output.size() == before) break;
        }
        return true;
    });
    ::close(out[0]);
    if (waited != PassCommandStatus::ok) {
        result.status = waited;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.status = PassCommandStatus::failed;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    result.secret = passCommandFirstLine(output);
    result.status = result.secret.empty() ? PassCommandStatus::empty : PassCommandStatus::ok;
    return result;
}

} // namespace quillbox
