// The setup dialogue through the memory console: the file it writes (bytes and owner-only rights), and
// the ways it ends without writing.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>

#include "mailbox/settings.h"
#include "shell/config.h"
#include "shell_test_helpers.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

using test::readFileBytes;
using test::TempWorkDir;
using test::writeFileBytes;

unsigned modeOf(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string expectedFile(const std::string& server, const std::string& name, const std::string& pass) {
    return ";        Config file for Kesh's Quillbox v1.0\r\n"
           ";\r\n"
           "; Define your POP3 server here.\r\n"
           ";\r\n"
           "popserver      " + server + "\r\n"
           ";\r\n"
           "; Your POP3 logon name.\r\n"
           ";\r\n"
           "popname        " + name + "\r\n"
           ";\r\n"
           "; Your POP3 password.\r\n"
           ";\r\n"
           "poppass        " + pass + "\r\n"
           ";\r\n"
           "; How long until you want Kesh's Quillbox to timeout without a responce\r\n"
           "; from the server.\r\n"
           ";\r\n"
           "timeout        120\r\n"
           ";\r\n"
           "End of Config File.\r\n";
}

// Enter accepts the Yes already selected; the last Enter ends the closing prompt.
constexpr const char* completedKeys = "\r mail.example.org \rkesh\rse cret\r\r";
constexpr const char* closingTexts =
    "Kesh's Quillbox is now configured\\.<CRLF><CRLF>Please re-load for the settings to take affect!<CRLF>"
    "<CRLF>";

void runCompletedSetup() {
    MemoryConsole& console = openMemoryConsole();
    console.keys(completedKeys);
    test::dumpConsoleAtExit();
    runSetup();
}

TEST(SetupDeathTest, CompletedWritesOwnerOnlyFileAndEnds) {
    TempWorkDir dir;
    EXPECT_EXIT(runCompletedSetup(), ::testing::ExitedWithCode(0), closingTexts);

    // Answers exactly as typed; read back, the loader trims them.
    EXPECT_EQ(readFileBytes("quillbox.cfg"), expectedFile(" mail.example.org ", "kesh", "se cret"));
    EXPECT_EQ(modeOf("quillbox.cfg"), 0600u);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
    openMemoryConsole();
    loadSettings(configFileName);
    EXPECT_EQ(mailboxSettings().popserver, "mail.example.org");
    EXPECT_EQ(mailboxSettings().popname, "kesh");
    EXPECT_EQ(mailboxSettings().poppass, "se cret");
    EXPECT_EQ(mailboxSettings().timeout, 120);
}

TEST(SetupDeathTest, ReplacesWiderFileAndStaleTempFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    ::chmod("quillbox.cfg", 0644);
    writeFileBytes("quillbox.cfg.new", "left by a killed run");
    ::chmod("quillbox.cfg.new", 0644);
    const mode_t oldMask = ::umask(0); // a permissive umask must not widen the new file
    EXPECT_EXIT(runCompletedSetup(), ::testing::ExitedWithCode(0), closingTexts);

    EXPECT_EQ(readFileBytes("quillbox.cfg"), expectedFile(" mail.example.org ", "kesh", "se cret"));
    EXPECT_EQ(modeOf("quillbox.cfg"), 0600u);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
    ::umask(oldMask);
}

// The file is longer than this limit, so its write fails part way.
void runSetupWithFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 100; // the soft limit only, so the hook below can lift it again
    ::setrlimit(RLIMIT_FSIZE, &limit);
    MemoryConsole& console = openMemoryConsole();
    console.keys(completedKeys);
    test::dumpConsoleAtExit();
    addExitHook([] { // runs before the dump, which goes to a file the limit would cut
        rlimit lifted{};
        ::getrlimit(RLIMIT_FSIZE, &lifted);
        lifted.rlim_cur = lifted.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &lifted);
    });
    runSetup();
}

// A file that cannot be written is not reported, and the old file stays whole.
TEST(SetupDeathTest, TempFileInTheWayKeepsOldFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    std::filesystem::create_directory("quillbox.cfg.new");
    EXPECT_EXIT(runCompletedSetup(), ::testing::ExitedWithCode(0), closingTexts);
    EXPECT_EQ(readFileBytes("quillbox.cfg"), "popserver old\r\n");
}

TEST(SetupDeathTest, WriteFailingMidwayLeavesNoHalfFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    EXPECT_EXIT(runSetupWithFileSizeLimit(), ::testing::ExitedWithCode(0), closingTexts);
    EXPECT_EQ(readFileBytes("quillbox.cfg"), "popserver old\r\n");
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
}

TEST(SetupDeathTest, ScreenTextsAndMaskedPassword) {
    TempWorkDir dir;
    EXPECT_EXIT(runCompletedSetup(), ::testing::ExitedWithCode(0),
                "^ +Setup Kesh's Quillbox<CRLF>"
                "By using this menu you will overwrite your current settings\\.<CRLF>"
                "If this is the first time you've loaded Quillbox answer Yes\\.<CRLF><CRLF>"
                "Are you sure you wish to continue\\? [^<]*<CRLF><CRLF>"
                "Enter POP3 server: <CRLF>->  mail\\.example\\.org <CRLF><CRLF>"
                "Enter Logon name: <CRLF>-> kesh<CRLF><CRLF>"
                "Enter Password: <CRLF>-> \\*\\*\\*\\*\\*\\*\\*<CRLF><CRLF>");
}

struct EarlyEnd {
    const char* name;
    const char* keys;
    const char* server;
    const char* logon;
    const char* password;
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

class SetupEndsEarly : public ::testing::TestWithParam<EarlyEnd> {};

// Declined or abandoned: the dialogue returns, the file keeps what it held, memory keeps the answers read.
TEST_P(SetupEndsEarly, ReturnsWithFileUntouched) {
    const EarlyEnd& c = GetParam();
    TempWorkDir dir;
    const std::string before = "popserver kept\r\n";
    writeFileBytes("quillbox.cfg", before);
    MemoryConsole& console = openMemoryConsole();
    console.keys(c.keys); // a dialogue that went on would ask for more keys and abort the test
    mailboxSettings() = {"old.server", "oldname", "oldpass", 60, PopSecurity::automatic, 0, std::nullopt, ""};

    runSetup();

    EXPECT_FALSE(console.keysLeft());
    EXPECT_EQ(readFileBytes("quillbox.cfg"), before);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
    EXPECT_EQ(mailboxSettings().popserver, c.server);
    EXPECT_EQ(mailboxSettings().popname, c.logon);
    EXPECT_EQ(mailboxSettings().poppass, c.password);
    EXPECT_EQ(mailboxSettings().timeout, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupEndsEarly,
    ::testing::Values(EarlyEnd{"DeclinedWithN", "n\r", "old.server", "oldname", "oldpass"},
                      EarlyEnd{"DeclinedWithSpace", " \r", "old.server", "oldname", "oldpass"},
                      EarlyEnd{"EmptyServer", "\r\r", "", "oldname", "oldpass"},
                      EarlyEnd{"OneCharacterServer", "\rm\r", "m", "oldname", "oldpass"},
                      EarlyEnd{"EmptyLogonName", "\rmail\r\r", "mail", "", "oldpass"},
                      EarlyEnd{"OneCharacterPassword", "\rmail\rkesh\rx\r", "mail", "kesh", "x"}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

TEST(SetupAbandoned, NoFileIsCreatedAndPasswordShowsAsStar) {
    TempWorkDir dir;
    MemoryConsole& console = openMemoryConsole();
    console.keys("\rmail\rkesh\rx\r");
    runSetup();
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg"));
    EXPECT_EQ(console.output.find("-> x"), std::string::npos);
    EXPECT_NE(console.output.find("-> *\r\n"), std::string::npos);
}

} // namespace
} // namespace quillbox
