// The setup dialogue through the memory console: the file it writes (bytes and owner-only rights), and
// the ways it ends without writing.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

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
using test::writePrivateFile;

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

// The setup asks for four keys; every other line of the old file that sets a key is written again after
// the twenty lines, unchanged and in its order, so a TLS user keeps TLS. Comments, the end line and
// lines the loader ignores are not kept.
TEST(Setup, KeepsTheKeysItDoesNotAsk) {
    TempWorkDir dir;
    writeFileBytes("ca.pem", "-----BEGIN CERTIFICATE-----\r\n");
    const std::string fingerprint(64, 'a');
    const std::vector<std::string> kept = {
        "popsecurity    tls",
        "POPPORT\t110",
        "  popport   995  ",
        "poptlsfingerprint " + fingerprint,
        "popcafile      ca.pem",
        "popoauth       microsoft",
        "popoauthclient 00000000-1111-2222-3333-444444444444",
        "popauth        xoauth2",
        "poppasscmd     oauth2-helper --user kesh",
        "poptoken       yes",
    };
    std::string old = expectedFile("old.example.org", "olduser", "oldpass");
    old += "; Secure connections\r\n" + kept[0] + "\r\n" + kept[1] + "\n" + kept[2] + "\r\n";
    old += "colour red\r\n;poptlsfingerprint 00\r\n" + kept[3] + "\r" + kept[4] + "\r\n";
    old += kept[5] + "\r\n" + kept[6] + "\r\n" + kept[7] + "\r\n" + kept[8] + "\r\n" + kept[9] + "\r\n";
    old += "popserver      second.example.org\r\n"; // asked for: the answer replaces it
    writePrivateFile("quillbox.cfg", old);

    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runCompletedSetup(console), SetupOutcome::configured);
    std::string expected = expectedFile(" mail.example.org ", "kesh", "se cret");
    for (const std::string& line : kept) expected += line + "\r\n";
    EXPECT_EQ(readFileBytes("quillbox.cfg"), expected);
    EXPECT_EQ(modeOf("quillbox.cfg"), 0600u);

    // Read back: the answers, and the old file's secure-connection settings, with nothing to report.
    MemoryConsole& reader = openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    EXPECT_EQ(reader.output, "");
    const MailboxSettings& settings = mailboxSettings();
    EXPECT_EQ(settings.popserver, "mail.example.org");
    EXPECT_EQ(settings.popname, "kesh");
    EXPECT_EQ(settings.poppass, "se cret");
    EXPECT_EQ(settings.popauth, AuthChoice::xoauth2);
    EXPECT_EQ(settings.poppasscmd, "oauth2-helper --user kesh");
    EXPECT_TRUE(settings.poptoken);
    EXPECT_EQ(settings.timeout, 120);
    EXPECT_EQ(settings.popsecurity, PopSecurity::tls);
    EXPECT_EQ(settings.popport, 995);
    EXPECT_EQ(settings.poptlsfingerprint, parseFingerprint(fingerprint));
    EXPECT_TRUE(settings.poptlsfingerprint.has_value());
    EXPECT_EQ(settings.popcafile, "ca.pem");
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

// A file that cannot be written: the error on screen with the system's words, the old file whole, no
// temp file left, and the running settings as they were.
struct WriteFailure {
    const char* name;
    void (*prepare)();  // makes the write fail, in the working folder
    rlim_t sizeLimit;   // for the files of this process; RLIM_INFINITY: none
    const char* why;    // the system's words on screen
    bool needsNonRoot;  // root writes into a read-only folder all the same
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class SetupWriteFails : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(SetupWriteFails, ShowsTheErrorAndKeepsTheOldFile) {
    const WriteFailure& c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
    TempWorkDir dir;
    const std::string before = "popserver old\r\n";
    writeFileBytes("quillbox.cfg", before);
    const MailboxSettings running{"old.server", "oldname", "oldpass", 60, PopSecurity::tls, 0, std::nullopt, "",
                                  false, AuthChoice::plain, "", false};
    mailboxSettings() = running;
    MemoryConsole& console = openMemoryConsole();
    c.prepare();
    SetupOutcome outcome = SetupOutcome::unchanged;
    if (c.sizeLimit == RLIM_INFINITY) {
        outcome = runCompletedSetup(console);
    } else {
        const FileSizeLimit limit(c.sizeLimit);
        outcome = runCompletedSetup(console);
    }
    ::chmod(".", 0700);

    EXPECT_EQ(outcome, SetupOutcome::notWritten);
    EXPECT_TRUE(outputMatches(console, (std::string("Enter Password: <CRLF>-> \\*+<CRLF><CRLF>"
                                                    "ERROR! QUILLBOX\\.CFG could not be written: ") +
                                        c.why + "<CRLF><CRLF>Your settings are unchanged\\.<CRLF><CRLF>"
                                                "Hit \\[ENTER] to continue\\.")
                                           .c_str()));
    EXPECT_EQ(console.output.find("configured"), std::string::npos);
    if (std::filesystem::is_regular_file("quillbox.cfg")) {
        EXPECT_EQ(readFileBytes("quillbox.cfg"), before);
    }
    EXPECT_FALSE(std::filesystem::is_regular_file("quillbox.cfg.new"));
    EXPECT_EQ(mailboxSettings().popserver, running.popserver);
    EXPECT_EQ(mailboxSettings().poppass, running.poppass);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupWriteFails,
    ::testing::Values(
        WriteFailure{"TempNameTakenByAFolder", [] { std::filesystem::create_directory("quillbox.cfg.new"); },
                     RLIM_INFINITY, "File exists", false},
        // rename() cannot put a file in a folder's place: the file is written whole and then cannot be moved.
        WriteFailure{"TargetIsAFolder",
                     [] {
                         std::filesystem::remove("quillbox.cfg");
                         std::filesystem::create_directories("quillbox.cfg/kept");
                     },
                     RLIM_INFINITY, "Is a directory", false},
        WriteFailure{"DiskFullMidway", [] {}, 100, "File too large", false}, // the new file is longer
        WriteFailure{"ReadOnlyFolder", [] { ::chmod(".", 0500); }, RLIM_INFINITY, "Permission denied", true}),
    [](const ::testing::TestParamInfo<WriteFailure>& info) { return std::string(info.param.name); });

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
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

class SetupEndsEarly : public ::testing::TestWithParam<EarlyEnd> {};

// Declined or abandoned: the dialogue returns, the file keeps what it held, and the running settings keep
// every field: answers read so far do not reach them (a new server must not get the old password).
TEST_P(SetupEndsEarly, ReturnsWithFileUntouched) {
    const EarlyEnd& c = GetParam();
    TempWorkDir dir;
    const std::string before = "popserver kept\r\n";
    writeFileBytes("quillbox.cfg", before);
    MemoryConsole& console = openMemoryConsole();
    console.keys(c.keys); // a dialogue that went on would ask for more keys and abort the test
    const MailboxSettings running{"old.server", "oldname", "oldpass", 60, PopSecurity::tls, 2110, std::nullopt,
                                  "ca.pem", false, AuthChoice::oauthbearer, "pass show pop", true};
    mailboxSettings() = running;

    EXPECT_EQ(runSetup(), SetupOutcome::unchanged);

    EXPECT_FALSE(console.keysLeft());
    EXPECT_EQ(readFileBytes("quillbox.cfg"), before);
    EXPECT_FALSE(std::filesystem::exists("quillbox.cfg.new"));
    const MailboxSettings& now = mailboxSettings();
    EXPECT_EQ(now.popserver, running.popserver);
    EXPECT_EQ(now.popname, running.popname);
    EXPECT_EQ(now.poppass, running.poppass);
    EXPECT_EQ(now.timeout, running.timeout);
    EXPECT_EQ(now.popsecurity, running.popsecurity);
    EXPECT_EQ(now.popport, running.popport);
    EXPECT_EQ(now.popcafile, running.popcafile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupEndsEarly,
    ::testing::Values(EarlyEnd{"DeclinedWithN", "n\r"}, EarlyEnd{"DeclinedWithSpace", " \r"},
                      EarlyEnd{"EmptyServer", "\r\r"}, EarlyEnd{"OneCharacterServer", "\rm\r"},
                      EarlyEnd{"EmptyLogonName", "\rmail\r\r"},
                      EarlyEnd{"OneCharacterPassword", "\rmail\rkesh\rx\r"}),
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
