#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/runtime.h"

namespace quillbox {
namespace {

struct ChildResult {
    std::string output; // what the child wrote on standard output
    int exitCode = -1;
};

// Runs body in a forked child whose standard output is captured; body is expected to end the process.
ChildResult runInChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        body();
        std::fflush(stdout);
        ::_exit(99); // body returned: the function under test failed to end the program
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

void hookA() { std::fputs("a", stdout); }
void hookB() { std::fputs("b", stdout); }
void hookEndingAgain() {
    std::fputs("x", stdout);
    endProgram(5);
}

TEST(Runtime, EndProgramRunsHooksLastFirstAndExitsWithCode) {
    ChildResult r = runInChild([] {
        addExitHook(hookA);
        addExitHook(hookB);
        endProgram(7);
    });
    EXPECT_EQ(r.output, "ba");
    EXPECT_EQ(r.exitCode, 7);
}

TEST(Runtime, HookThatEndsAgainRunsEachHookOnce) {
    ChildResult r = runInChild([] {
        addExitHook(hookA);
        addExitHook(hookEndingAgain);
        addExitHook(hookB);
        endProgram(3);
    });
    EXPECT_EQ(r.output, "bxa");
    EXPECT_EQ(r.exitCode, 5);
}

// main's way out: the hooks run in the process itself, and a second call finds none left.
TEST(Runtime, RunExitHooksRunsEachHookOnceLastFirst) {
    static std::string ran;
    ran.clear();
    addExitHook([] { ran += 'a'; });
    addExitHook([] { ran += 'b'; });
    runExitHooks();
    EXPECT_EQ(ran, "ba");
    runExitHooks();
    EXPECT_EQ(ran, "ba");
}

} // namespace
} // namespace quillbox
