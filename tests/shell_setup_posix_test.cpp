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

using test::outputMatches;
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

// The setup answered to the end; it must end on the last key.
SetupOutcome runCompletedSetup(MemoryConsole& console) {
    console.keys(completedKeys);
    const SetupOutcome outcome = runSetup();
    EXPECT_FALSE(console.keysLeft());
    return outcome;
}

TEST(Setup, CompletedWritesOwnerOnlyFileAndEnds) {
    TempWorkDir dir;
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    EXPECT_TRUE(outputMatches(console, closingTexts));

    // Answers exactly as typed; read back, the loader trims them.
    EXPECT_EQ(readFileBytes("quillbox.cfg"), expectedFile(" mail.example.org ", "kesh", "se cret"));
    EXPECT_EQ(modeOf("quillbox.cfg"), 0600u);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
    openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    EXPECT_EQ(mailboxSettings().popserver, "mail.example.org");
    EXPECT_EQ(mailboxSettings().popname, "kesh");
    EXPECT_EQ(mailboxSettings().poppass, "se cret");
    EXPECT_EQ(mailboxSettings().timeout, 120);
}

TEST(Setup, ReplacesWiderFileAndStaleTempFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    ::chmod("quillbox.cfg", 0644);
    writeFileBytes("quillbox.cfg.new", "left by a killed run");
    ::chmod("quillbox.cfg.new", 0644);
    const mode_t oldMask = ::umask(0); // a permissive umask must not widen the new file
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    ::umask(oldMask);

    EXPECT_EQ(readFileBytes("quillbox.cfg"), expectedFile(" mail.example.org ", "kesh", "se cret"));
    EXPECT_EQ(modeOf("quillbox.cfg"), 0600u);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
}

// Files of this process longer than limit bytes cannot be written (SIGXFSZ ignored: the write fails with
// EFBIG instead), as on a disk that fills up part way; the old limit comes back at the end of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = limit; // the soft limit only, so it can be lifted again
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

// A file that cannot be written is not reported, and the old file stays whole.
TEST(Setup, TempFileInTheWayKeepsOldFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    std::filesystem::create_directory("quillbox.cfg.new");
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    EXPECT_TRUE(outputMatches(console, closingTexts));
    EXPECT_EQ(readFileBytes("quillbox.cfg"), "popserver old\r\n");
}

TEST(Setup, WriteFailingMidwayLeavesNoHalfFile) {
    TempWorkDir dir;
    writeFileBytes("quillbox.cfg", "popserver old\r\n");
    MemoryConsole& console = openMemoryConsole();
    {
        const FileSizeLimit limit(100); // the new file is longer
        EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    }
    EXPECT_TRUE(outputMatches(console, closingTexts));
    EXPECT_EQ(readFileBytes("quillbox.cfg"), "popserver old\r\n");
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
}

TEST(Setup, ScreenTextsAndMaskedPassword) {
    TempWorkDir dir;
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    EXPECT_TRUE(outputMatches(console,
                "^ +Setup Kesh's Quillbox<CRLF>"
                "By using this menu you will overwrite your current settings\\.<CRLF>"
                "If this is the first time you've loaded Quillbox answer Yes\\.<CRLF><CRLF>"
                "Are you sure you wish to continue\\? [^<]*<CRLF><CRLF>"
                "Enter POP3 server: <CRLF>->  mail\\.example\\.org <CRLF><CRLF>"
                "Enter Logon name: <CRLF>-> kesh<CRLF><CRLF>"
                "Enter Password: <CRLF>-> \\*\\*\\*\\*\\*\\*\\*<CRLF><CRLF>"));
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

    EXPECT_EQ(runSetup(), SetupOutcome::unchanged);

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
    EXPECT_EQ(runSetup(), SetupOutcome::unchanged);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg"));
    EXPECT_EQ(console.output.find("-> x"), std::string::npos);
    EXPECT_NE(console.output.find("-> *\r\n"), std::string::npos);
}

} // namespace
} // namespace quillbox
