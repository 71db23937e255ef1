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
#include "fixtures/scripted_pop3.h"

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

// Each report of the loader, and the warning of a password others may read, is shown whole on a screen
// of its own before the start screen, which is then drawn whole; the run goes on.
TEST_F(Program, StartupReportsAreReadableInFullBeforeAWholeStartScreen) {
    const std::string undefined = "Oops!  \"Please define your POP3 server\" was not defined, please check QUILLBOX.CFG!";
    const std::string badPort = "Oops!  \"popport\" must be a port number from 1 to 65535, please check QUILLBOX.CFG!";
    const std::string exposed = "Warning!  QUILLBOX.CFG holds your password and others may read or change it!";
    const struct {
        const char* name;
        std::string config;
        mode_t mode;
        std::vector<std::string> lines; // in the order shown
    } cases[] = {
        {"one", "popserver 127.0.0.1\r\npopname kesh\r\npoppass secret\r\ntimeout 5\r\n", 0644, {exposed}},
        {"two", "popname kesh\r\npoppass secret\r\ntimeout 5\r\n", 0644, {undefined, exposed}},
        {"three", "popname kesh\r\npoppass secret\r\ntimeout 5\r\npopport 0\r\n", 0640, {badPort, undefined, exposed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(workDir / "quillbox.cfg", c.config);
        ::chmod((workDir / "quillbox.cfg").c_str(), c.mode);
        PtySession run;
        PtyOptions options;
        options.program = (programDir / "quillbox").string();
        options.workDir = workDir.string();
        ASSERT_TRUE(run.start(options));
        ASSERT_TRUE(run.waitForText("Hit [ENTER] to continue.", 5000)) << run.screen().screenText();
        // The screen as one text of 80 columns a row: each line whole, one after the other from the top.
        std::string shown;
        for (int row = 1; row <= 25; ++row) {
            std::string text = run.screen().rowText(row);
            text.resize(80, ' ');
            shown += text;
        }
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = shown.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << "\n" << run.screen().screenText();
            EXPECT_EQ(found % 80, 0u) << line; // each at the start of a row of its own
            at = found + line.size();
        }
        EXPECT_EQ(shown.find(c.lines.front()), 0u) << run.screen().screenText();
        EXPECT_FALSE(run.screen().contains("Quillbox For Linux")); // the start screen is not drawn over them
        run.send("\r");

        // The start screen, whole: the frame from row 1 to row 22, its texts in place, the prompt below.
        ASSERT_TRUE(run.waitForText("Quillbox For Linux", 5000)) << run.screen().screenText();
        ASSERT_TRUE(run.waitForText("Hit [ENTER] to continue.", 5000)) << run.screen().screenText();
        EXPECT_EQ(run.screen().findRow("Quillbox For Linux"), 7) << run.screen().screenText();
        EXPECT_EQ(run.screen().cell(1, 1).codePoint, U'\u2584') << run.screen().screenText();
        EXPECT_EQ(run.screen().cell(1, 22).codePoint, U'\u2580') << run.screen().screenText();
        EXPECT_EQ(run.screen().cell(56, 11).codePoint, U'V') << run.screen().screenText();
        EXPECT_EQ(run.screen().findRow("Hit [ENTER] to continue."), 23) << run.screen().screenText();
        for (const std::string& line : c.lines) EXPECT_FALSE(run.screen().contains(line.substr(0, 30)));
        run.send("\r");
        if (c.lines.size() == 1) {
            ASSERT_TRUE(run.waitForText("(V)iew messages on server", 5000)) << run.screen().screenText();
            run.send("q");
        } else {
            ASSERT_TRUE(run.waitForText("ERROR! Your internet connection appears to be down!", 5000));
            run.send("\r");
        }
        EXPECT_EQ(run.waitForExit(5000), 0);
    }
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
    answer("Quillbox For Linux", "");
    answer("Hit [ENTER] to continue.", "\r");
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

// Two runs in one folder: the second says a Quillbox is already running there and ends with exit code 4,
// leaving the first one's deletion list and capture files as they are; the first then quits as ever.
TEST_F(Program, SecondRunInTheSameFolderIsRefused) {
    RefusingAddress server; // the first run's deferred deletion finds no server: nothing leaves loopback
    ASSERT_TRUE(server.ok());
    writeConfig(server.host());
    ASSERT_TRUE(start());
    answer("Hit [ENTER] to continue.", "\r");
    answer("(V)iew messages on server", "");
    // What a View leaves while its run goes on: marks and capture files.
    const std::string marks("\x02\x00\x00\x00\x05\x00\x00\x00", 8);
    writeBytes(workDir / "todel.dat", marks);
    writeBytes(workDir / "2.tmp", "From: a@b\r\n\r\n");
    writeBytes(workDir / "2.siz", "2 120");

    PtySession second;
    PtyOptions options;
    options.program = (programDir / "quillbox").string();
    options.workDir = workDir.string();
    ASSERT_TRUE(second.start(options));
    EXPECT_EQ(second.waitForExit(5000), 4);
    EXPECT_TRUE(second.terminalRestored());
    EXPECT_NE(second.screen().findRow("Oops!  A Quillbox is already running in this folder!"), 0)
        << second.screen().screenText();
    EXPECT_EQ(readBytes(workDir / "todel.dat"), marks);
    EXPECT_EQ(readBytes(workDir / "2.tmp"), "From: a@b\r\n\r\n");
    EXPECT_EQ(readBytes(workDir / "2.siz"), "2 120");

    // The first run is untouched by it: its Quit tries the deletion (no server here) and erases the list.
    session.send("q");
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 0) << screen();
    EXPECT_FALSE(fs::exists(workDir / "todel.dat"));
    EXPECT_FALSE(fs::exists(workDir / "2.tmp"));
    EXPECT_FALSE(fs::exists(workDir / "quillbox.lck")); // let go of with the run

    struct stat st {};
    ASSERT_EQ(::stat((programDir / "quillbox.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the log of the failed deletion is the owner's alone
}

// A program folder longer than 255 bytes is found whole: the log goes there, not to a cut name.
TEST_F(Program, LongProgramFolderKeepsItsLog) {
    fs::path longDir = root;
    while (longDir.string().size() <= 300) longDir /= std::string(60, 'd');
    fs::create_directories(longDir);
    fs::copy_file(programDir / "quillbox", longDir / "quillbox");
    writeConfig("");
    PtyOptions options;
    options.program = (longDir / "quillbox").string();
    options.workDir = workDir.string();
    ASSERT_TRUE(session.start(options));
    answer("Hit [ENTER] to continue.", "\r");
    answer("Quillbox For Linux", "");
    answer("Hit [ENTER] to continue.", "\r");
    answer("ERROR! Your internet connection appears to be down!", "");
    answer("Hit [ENTER] to continue.", "\r");
    EXPECT_EQ(session.waitForExit(5000), 0);
    const std::string log = readBytes(longDir / "quillbox.log");
    EXPECT_NE(log.find("] ERROR!  Your internet connection appears to be down!\r\n"), std::string::npos) << log;
    // Nowhere else: not in a folder named by the path's first 255 bytes, nor in the working folder.
    EXPECT_FALSE(fs::exists(workDir / "quillbox.log"));
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
        if (entry.path().filename() == "quillbox.log") {
            EXPECT_EQ(entry.path(), longDir / "quillbox.log");
        }
    }
}

} // namespace
} // namespace quillbox::test
