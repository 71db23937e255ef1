#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/pass_command.h"

namespace quillbox {
namespace {

// Words that both shells (sh -c and cmd /c) read alike, so the Win32 build's runner is checked under Wine
// by the same cases as the POSIX one.
TEST(PassCommandEitherShell, OutputAndExitStatus) {
    const PassCommandResult echoed = runPassCommand("echo pw", "", millisNow() + 20000);
    EXPECT_EQ(echoed.status, PassCommandStatus::ok);
    EXPECT_EQ(echoed.secret, "pw");

    const PassCommandResult failed = runPassCommand("exit 3", "", millisNow() + 20000);
    EXPECT_EQ(failed.status, PassCommandStatus::failed);
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_TRUE(failed.secret.empty());
}

} // namespace
} // namespace quillbox
