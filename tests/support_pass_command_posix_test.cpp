#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "support/clock.h"
#include "support/pass_command.h"

namespace quillbox {
namespace {

struct Case {
    const char* name;
    std::string command;
    PassCommandStatus status;
    std::string secret;
    int exitCode;
};

// What becomes of a command's output and exit status.
TEST(PassCommand, TakesTheFirstLineOfASuccessfulCommand) {
    const Case cases[] = {
        {"plain", "echo s3cret", PassCommandStatus::ok, "s3cret", -1},
        {"spaces kept, CR LF cut, later lines ignored", "printf ' a b \\r\\nsecond\\n'", PassCommandStatus::ok, " a b ", -1},
        {"no line end", "printf tok", PassCommandStatus::ok, "tok", -1},
        {"standard error is no output", "echo oops >&2; echo pw", PassCommandStatus::ok, "pw", -1},
        {"empty first line", "printf '\\nlater\\n'", PassCommandStatus::empty, "", -1},
        {"no output", "true", PassCommandStatus::empty, "", -1},
        {"non-zero exit", "echo pw; exit 3", PassCommandStatus::failed, "", 3},
        {"no such command", "/nonexistent/quillbox-helper", PassCommandStatus::failed, "", 127},
        {"killed by a signal", "kill -9 $$", PassCommandStatus::failed, "", -1},
        {"a background child keeps the output open", "sleep 3 & echo pw", PassCommandStatus::ok, "pw", -1},
    };
    for (const Case& c : cases) {
        const PassCommandResult got = runPassCommand(c.command, "", millisNow() + 10000);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.secret, c.secret) << c.name;
        if (c.status == PassCommandStatus::failed) {
            EXPECT_EQ(got.exitCode, c.exitCode) << c.name;
        }
    }
}

TEST(PassCommand, RunsInTheFolderItIsGiven) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qb-passcmd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "token.txt") << "from-the-folder\n";
    const PassCommandResult got = runPassCommand("cat token.txt", dir.string(), millisNow() + 10000);
    EXPECT_EQ(got.status, PassCommandStatus::ok);
    EXPECT_EQ(got.secret, "from-the-folder");
    std::filesystem::remove_all(dir);
}

// A command that never ends is ended at the deadline, or when the user calls it off, with all it started.
TEST(PassCommand, ACommandThatNeverEndsIsEnded) {
    using clock = std::chrono::steady_clock;
    for (const bool byKey : {false, true}) {
        const auto start = clock::now();
        const std::int64_t deadline = millisNow() + (byKey ? 30000 : 300);
        const std::int64_t offAt = millisNow() + 300;
        const PassCommandResult got =
            runPassCommand("sleep 30; echo late", "", deadline, [&] { return byKey && millisNow() >= offAt; });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        EXPECT_EQ(got.status, byKey ? PassCommandStatus::calledOff : PassCommandStatus::timedOut);
        EXPECT_TRUE(got.secret.empty());
        EXPECT_LT(took, 5000) << "the command was not ended";
    }
}

TEST(PassCommand, OutputPastTheLimitIsDropped) {
    const PassCommandResult got = runPassCommand("echo pw; head -c 1000000 /dev/zero", "", millisNow() + 10000);
    EXPECT_EQ(got.status, PassCommandStatus::ok);
    EXPECT_EQ(got.secret, "pw");
}

} // namespace
} // namespace quillbox
