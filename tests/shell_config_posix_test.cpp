// The loader's word on a configuration file whose rights let others at the password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mailbox/settings.h"
#include "shell/config.h"
#include "shell_test_helpers.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

using test::TempWorkDir;
using test::writeFileBytes;

constexpr const char* complete = "popserver m\r\npopname n\r\npoppass secret\r\ntimeout 5\r\n";
constexpr const char* warning =
    "Warning!  QUILLBOX.CFG holds your password and others may read or change it!\a\a\r\n";

struct RightsCase {
    const char* name;
    mode_t mode;
    std::string file;
    bool warned;
};

void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }

class ConfigRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(ConfigRights, WarnWhenOthersMayReachThePassword) {
    const RightsCase& c = GetParam();
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", c.file);
    ASSERT_EQ(::chmod("quillbox.cfg", c.mode), 0);
    MemoryConsole& console = openMemoryConsole();

    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);

    EXPECT_EQ(console.output.find(warning) != std::string::npos, c.warned) << console.output;
    if (c.warned) { // the last line, after every other report
        EXPECT_TRUE(console.output.ends_with(warning)) << console.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRights,
    ::testing::Values(RightsCase{"OwnerReadWrite", 0600, complete, false},
                      RightsCase{"OwnerReadOnly", 0400, complete, false},
                      RightsCase{"GroupMayRead", 0640, complete, true},
                      RightsCase{"OthersMayRead", 0604, complete, true},
                      RightsCase{"GroupMayWrite", 0620, complete, true},
                      RightsCase{"OthersMayWrite", 0602, complete, true},
                      RightsCase{"GroupMayRun", 0610, complete, true},
                      RightsCase{"NoPasswordNoWarning", 0644, "popserver m\r\npopname n\r\ntimeout 5\r\n", false},
                      RightsCase{"AfterTheUndefinedReport", 0666, "poppass secret\r\n", true}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return std::string(info.param.name); });

// The rights judged are those of the file read, not of a link to it.
TEST(ConfigRightsLink, ThroughASymbolicLinkTheTargetCounts) {
    TempWorkDir dir;
    writeFileBytes("real.cfg", complete);
    ASSERT_EQ(::chmod("real.cfg", 0644), 0);
    ASSERT_EQ(::symlink("real.cfg", "quillbox.cfg"), 0);
    MemoryConsole& console = openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    EXPECT_TRUE(console.output.ends_with(warning)) << console.output;
}

} // namespace
} // namespace quillbox
