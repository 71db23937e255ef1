// The built program in a pseudo-terminal: help, first start with the setup (and one that cannot write its
// file), the start screen and its warnings, the menu, quitting with the sweep, and the connection-down
// path. No network traffic is needed for any of these.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "fixtures/pty_session_posix.h"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The program copied into a folder of its own (its log and deletion list go there), started from a
// separate working folder (configuration and capture files).
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        root = fs::temp_directory_path() / ("qb_e2e_shell_" + std::to_string(random()) + std::to_string(random()));
        programDir = root / "bin";
        workDir = root / "work";
        fs::create_directories(programDir);
        fs::create_directories(workDir);
        fs::copy_file(QUILLBOX_BINARY, programDir / "quillbox");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    bool start(std::vector<std::string> args = {}) {
        PtyOptions options;
        options.program = (programDir / "quillbox").string();
        options.args = std::move(args);
        options.workDir = workDir.string();
        return session.start(options);
    }
    std::string screen() { return session.screen().screenText(); }
    // Waits for the text, then sends keys.
    void answer(const char* shown, const char* keys) {
        ASSERT_TRUE(session.waitForText(shown, 5000)) << "waiting for " << shown << "\n" << screen();
        session.send(keys);
    }
    // Owner-only, as the setup writes it; mode says otherwise.
    void writeConfig(const std::string& server, mode_t mode = 0600) {
        writeBytes(workDir / "quillbox.cfg",
                   "popserver " + server + "\r\npopname kesh\r\npoppass secret\r\ntimeout 5\r\n");
        ::chmod((workDir / "quillbox.cfg").c_str(), mode);
    }

    fs::path root, programDir, workDir;
    PtySession session;
};

TEST_F(Program, QuestionMarkShowsHelpAndExitsOne) {
    ASSERT_TRUE(start({"/?"}));
    EXPECT_EQ(session.waitForExit(5000), 1);
    EXPECT_EQ(session.screen().rowText(2), "There is no help.  Just run the program and go. :)") << screen();
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_FALSE(fs::exists(workDir / "quillbox.cfg"));
}

TEST_F(Program, FirstStartRunsSetupAndWritesOwnerOnlyFile) {
    ASSERT_TRUE(start());
    answer("Are you sure you wish to continue?", "\r");
    answer("Enter POP3 server:", "127.0.0.1\r");
    answer("Enter Logon name:", "kesh\r");
    answer("Enter Password:", "pass word\r");
    answer("Please re-load for the settings to take affect!", "");
    EXPECT_EQ(session.screen().findRow("Kesh's Quillbox is now configured."), 1) << screen();
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 0);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_EQ(session.output().find("pass word"), std::string::npos); // the password never echoed

    struct stat st {};
    ASSERT_EQ(::stat((workDir / "quillbox.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string config = readBytes(workDir / "quillbox.cfg");
    EXPECT_NE(config.find("\r\npopserver      127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(config.find("\r\npoppass        pass word\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(workDir / "quillbox.cfg.new"));
}

// A setup whose file cannot be written (here a folder holds the name of its temp file) says so and ends
// with exit code 3, the terminal restored and no file written.
TEST_F(Program, SetupThatCannotWriteItsFileExitsThree) {
    fs::create_directory(workDir / "quillbox.cfg.new");
    ASSERT_TRUE(start());
    answer("Are you sure you wish to continue?", "\r");
    answer("Enter POP3 server:", "127.0.0.1\r");
    answer("Enter Logon name:", "kesh\r");
    answer("Enter Password:", "secret\r");
    answer("Your settings are unchanged.", "");
    EXPECT_EQ(session.screen().findRow("ERROR! QUILLBOX.CFG could not be written: File exists"), 1) << screen();
    EXPECT_EQ(session.screen().cell(1, 1).fg, 12);
    EXPECT_EQ(session.screen().cell(8, 1).fg, 15);
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 3);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_FALSE(fs::exists(workDir / "quillbox.cfg"));
}

// A password others may read is named at start, below the other reports, and the run goes on.
TEST_F(Program, ConfigurationOthersMayReadIsWarnedOf) {
    writeConfig("127.0.0.1", 0644);
    ASSERT_TRUE(start());
    answer("Hit [ENTER] to continue.", "");
    EXPECT_EQ(session.screen().findRow("Warning!  QUILLBOX.CFG holds your password and others may read or change it!"),
              1)
        << screen();
    session.send("\r");
    answer("(V)iew messages on server", "q");
    EXPECT_EQ(session.waitForExit(5000), 0);
}

TEST_F(Program, StartScreenMenuAndQuitWithSweep) {
    writeConfig("127.0.0.1");
    // A list left by an earlier run, beside the configuration, and one in the program's folder, where an
    // older version kept it: the first is erased at start-up, the second is no concern of this mailbox.
    writeBytes(workDir / "todel.dat", std::string("\x05\x00\x00\x00", 4));
    writeBytes(programDir / "todel.dat", std::string("\x06\x00\x00\x00", 4));
    for (const char* name : {"1.tmp", "1.siz", "NOTES.TMP"}) writeBytes(workDir / name, "x");
    fs::create_directory(workDir / "X.TMP");

    ASSERT_TRUE(start());
    answer("Hit [ENTER] to continue.", "");
    EXPECT_NE(session.screen().findRow("Quillbox For Linux"), 0) << screen();
    EXPECT_EQ(session.screen().cell(56, 11).codePoint, U'V') << screen();
    EXPECT_FALSE(fs::exists(workDir / "todel.dat")); // gone before the menu can be reached
    EXPECT_TRUE(fs::exists(programDir / "todel.dat"));
    session.send("\r");

    answer("(V)iew messages on server", "\x1b[B"); // cursor down
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().cell(37, 10).bg == 4; }, 5000)) << screen();
    EXPECT_EQ(session.screen().cell(37, 9).bg, 0);
    EXPECT_EQ(session.screen().cell(37, 10).fg, 12);
    EXPECT_EQ(session.screen().findRow("Corvane.Ver 1.00"), 19);
    session.send("q");

    ASSERT_TRUE(session.waitForText("Internet service providers can contact me for a personalized", 5000))
        << screen();
    EXPECT_EQ(session.waitForExit(5000), 0);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_TRUE(session.screen().cursorVisible());
    EXPECT_FALSE(fs::exists(workDir / "1.tmp"));
    EXPECT_FALSE(fs::exists(workDir / "1.siz"));
    EXPECT_TRUE(fs::exists(workDir / "NOTES.TMP"));
    EXPECT_TRUE(fs::is_directory(workDir / "X.TMP"));
    EXPECT_FALSE(fs::exists(programDir / "quillbox.log")); // nothing went wrong, nothing was logged
}

TEST_F(Program, EmptyServerIsConnectionDown) {
    writeConfig("");
    ASSERT_TRUE(start());
    answer("Hit [ENTER] to continue.", "");
    EXPECT_EQ(session.screen().findRow("Oops!  \"Please define your POP3 server\" was not defined"), 1) << screen();
    session.send("\r");
    answer("ERROR! Your internet connection appears to be down!", "");
    EXPECT_EQ(session.screen().cell(1, 1).fg, 12);
    EXPECT_EQ(session.screen().cell(8, 1).fg, 15);
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 0);
    EXPECT_TRUE(session.terminalRestored());
    EXPECT_FALSE(session.screen().contains("(V)iew messages on server"));

    const std::string log = readBytes(programDir / "quillbox.log");
    const std::regex expected("^ +- - Quillbox V 1\\.00 - - \r\n[0-9-]+\\[[0-9]+:[0-9]{2} [AP]m\\] "
                              "ERROR!  Your internet connection appears to be down!\r\n$");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// A name that cannot be resolved takes the same path. The program runs in a network namespace of its own,
// with only a loopback interface, so the look-up fails on this machine and sends nothing out.
TEST_F(Program, UnresolvableServerIsConnectionDown) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -n is not permitted here";
    writeConfig("mail.quillbox.invalid");
    PtyOptions options;
    options.program = "/usr/bin/unshare";
    options.args = {"-n", "sh", "-c", "ip link set lo up 2>/dev/null; exec \"$0\"", (programDir / "quillbox").string()};
    options.workDir = workDir.string();
    ASSERT_TRUE(session.start(options));
    answer("Hit [ENTER] to continue.", "\r");
    answer("ERROR! Your internet connection appears to be down!", "");
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 0);
    EXPECT_FALSE(session.screen().contains("(V)iew messages on server"));
    const std::string log = readBytes(programDir / "quillbox.log");
    EXPECT_NE(log.find("] ERROR!  Your internet connection appears to be down!\r\n"), std::string::npos) << log;
}

} // namespace
} // namespace quillbox::test
