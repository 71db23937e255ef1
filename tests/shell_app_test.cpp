// The program's run in-process on the memory console: help, the start-up files, the connection-down
// path, quitting and the capture-file sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mailbox/capture_files.h"
#include "shell/app.h"
#include "shell_test_helpers.h"
#include "support/files.h"
#include "support/log.h"
#include "support/safe_file.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::outputMatches;
using test::readFileBytes;
using test::TempWorkDir;
using test::writeFileBytes;
using test::writePrivateFile;

// Runs the program with these arguments and keys; its console output stays in console.
RunEnd runWith(MemoryConsole& console, std::vector<std::string> args, const char* keys) {
    console.keys(keys);
    std::vector<char*> argv;
    static std::string name = "quillbox";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return runProgram(static_cast<int>(args.size() + 1), argv.data());
}

std::string configWith(const std::string& server) {
    return "popserver " + server + "\r\npopname kesh\r\npoppass secret\r\ntimeout 5\r\n";
}

// The working folder doubles as the program's folder (log and deletion list).
class App : public ::testing::Test {
protected:
    void SetUp() override { overrideProgramDir(ShortText(dir.path().string())); }
    void TearDown() override { overrideProgramDir(ShortText()); }
    TempWorkDir dir;
};

TEST(ExitCode, IsOneAfterTheHelpTextThreeForAnUnwrittenSetupAndZeroOtherwise) {
    EXPECT_EQ(exitCode(RunEnd::help), 1);
    EXPECT_EQ(exitCode(RunEnd::configNotWritten), 3);
    EXPECT_EQ(exitCode(RunEnd::alreadyRunning), 4);
    for (RunEnd end : {RunEnd::noConfiguration, RunEnd::configured, RunEnd::connectionDown, RunEnd::quit}) {
        EXPECT_EQ(exitCode(end), 0) << static_cast<int>(end);
    }
}

TEST_F(App, QuestionMarkInFirstArgumentShowsHelp) {
    for (const char* arg : {"?", "/?", "-?", "x?y", "help?"}) {
        MemoryConsole& console = openMemoryConsole();
        EXPECT_EQ(runWith(console, {arg}, ""), RunEnd::help) << arg;
        EXPECT_EQ(test::visibleOutput(console.output),
                  "<CRLF>There is no help.  Just run the program and go. :) <CRLF><CRLF>")
            << arg;
    }
    EXPECT_FALSE(fs::exists("quillbox.cfg"));
}

TEST_F(App, QuestionMarkInSecondArgumentIsIgnored) {
    // No configuration: the setup runs, is declined, and the load reports the missing file.
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runWith(console, {"go", "?"}, "n\r"), RunEnd::noConfiguration);
    EXPECT_TRUE(outputMatches(console, "Setup Kesh's Quillbox.*Oops!  QUILLBOX\\.CFG does not seem to exist in the "
                                       "current directory!<BEL><BEL><CRLF>$"));
    EXPECT_FALSE(console.keysLeft());
}

TEST_F(App, EmptyServerTakesConnectionDownPath) {
    writePrivateFile("quillbox.cfg", configWith(""));
    writeFileBytes("todel.dat", std::string("\x01\x00\x00\x00", 4));
    MemoryConsole& console = openMemoryConsole();
    // Enter after the report's screen, Enter at the start screen, Enter after the error.
    EXPECT_EQ(runWith(console, {}, "\r\r\r"), RunEnd::connectionDown);
    EXPECT_TRUE(outputMatches(
        console, "^Oops!  \"Please define your POP3 server\" was not defined, please check QUILLBOX\\.CFG!<BEL><BEL>"
                 "<CRLF><CRLF>Hit \\[ENTER] to continue\\..*Quillbox For .*ERROR! Your internet connection appears to be down!<CRLF>"
                 "Hit \\[ENTER] to continue\\..*$"));
    EXPECT_FALSE(console.keysLeft());
    EXPECT_TRUE(waitForLogEntries(5000));

    EXPECT_FALSE(fs::exists("todel.dat")); // erased at start-up, before the start screen
    const std::string log = readFileBytes("quillbox.log");
    const std::regex expected("^ {28} - - Quillbox V 1\\.00 - - \r\n"
                              "[0-9]{1,2}-[0-9]{1,2}-[0-9]{4}\\[[0-9]{1,2}:[0-9]{2} [AP]m\\] "
                              "ERROR!  Your internet connection appears to be down!\r\n$");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(App, QuitSweepsAndShowsClosingScreen) {
    writePrivateFile("quillbox.cfg", configWith("127.0.0.1"));
    for (const char* name : {"1.tmp", "1.siz", "27.TMP", "3.Siz", "NOTES.TMP", "0.tmp", "1.tmp.bak", "a.siz"}) {
        writeFileBytes(name, "x");
    }
    fs::create_directory("5.tmp");
    fs::create_directory("X.TMP");
    // Enter at the start screen, Quit at the menu; Quit with no deletion list contacts no server.
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runWith(console, {}, "\rq"), RunEnd::quit);
    EXPECT_TRUE(outputMatches(
        console, "\\(V\\)iew messages on server.*Internet service providers can contact me for a personalized<CRLF>"
                 "version of this program.*my web site at:<CRLF>.+ <CRLF><CRLF>$"));

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0.tmp", "1.tmp.bak", "5.tmp", "NOTES.TMP", "X.TMP", "a.siz",
                                              "quillbox.cfg"}));
}

// A deletion list made during the run: the deferred deletion is tried at Quit (the server refuses here)
// and the list is erased all the same.
TEST_F(App, QuitErasesDeletionListWhateverTheOutcome) {
    writePrivateFile("quillbox.cfg", configWith("127.0.83.1"));
    // Enter at the start screen; at the menu a deletion list appears, as a View would leave it, and Quit
    // is chosen; every later prompt gets Enter.
    MemoryConsole& console = openMemoryConsole();
    bool atMenu = false;
    console.onExhausted = [&console, &atMenu] {
        if (atMenu) return;
        atMenu = true;
        writeFileBytes("todel.dat", std::string("\x02\x00\x00\x00", 4));
        console.keys("q");
    };
    EXPECT_EQ(runWith(console, {}, "\r"), RunEnd::quit);
    EXPECT_TRUE(atMenu);
    EXPECT_TRUE(outputMatches(console, "Internet service providers"));
    EXPECT_FALSE(fs::exists("todel.dat"));
}

// The setup from the menu ends the run whether or not its file was written, and a failure is logged.
TEST_F(App, SetupFromTheMenuEndsTheRun) {
    for (bool writable : {true, false}) {
        writePrivateFile("quillbox.cfg", configWith("127.0.0.1"));
        if (!writable) fs::create_directory("quillbox.cfg.new");
        MemoryConsole& console = openMemoryConsole();
        // Enter at the start screen, S at the menu, Yes, three answers, Enter at the closing prompt.
        EXPECT_EQ(runWith(console, {}, "\rs\rmail.example.org\rkesh\rsecret\r\r"),
                  writable ? RunEnd::configured : RunEnd::configNotWritten);
        EXPECT_FALSE(console.keysLeft());
        EXPECT_TRUE(outputMatches(console, writable ? "is now configured" : "could not be written: [^<]+<CRLF>"));
        EXPECT_EQ(readFileBytes("quillbox.cfg").find("mail.example.org") != std::string::npos, writable);
        if (!writable) fs::remove("quillbox.cfg.new");
    }
    ASSERT_TRUE(waitForLogEntries(5000));
    EXPECT_NE(readFileBytes("quillbox.log").find("] ERROR!  QUILLBOX.CFG could not be written: "),
              std::string::npos)
        << readFileBytes("quillbox.log");
}

// A second run in a folder that a run holds says so and ends before it touches anything there: the first
// run's deletion list and capture files stay as they are, and no setup runs.
TEST_F(App, SecondRunInTheFolderIsRefusedAndTouchesNothing) {
    writePrivateFile("quillbox.cfg", configWith("127.0.0.1"));
    const std::string list("\x03\x00\x00\x00", 4);
    writeFileBytes("todel.dat", list);
    writeFileBytes("3.tmp", "capture");
    writeFileBytes("3.siz", "3 120");
    {
        const FolderLock first(folderLockName);
        ASSERT_EQ(first.state(), FolderLock::State::held) << first.why();
        MemoryConsole& console = openMemoryConsole();
        EXPECT_EQ(runWith(console, {}, "\rq"), RunEnd::alreadyRunning);
        EXPECT_TRUE(outputMatches(console, "^Oops!  A Quillbox is already running in this folder!<BEL><BEL><CRLF>$"));
        EXPECT_EQ(readFileBytes("todel.dat"), list);
        EXPECT_EQ(readFileBytes("3.tmp"), "capture");
        EXPECT_EQ(readFileBytes("3.siz"), "3 120");
        EXPECT_TRUE(fs::exists(folderLockName));
    }
    // Once the first run has let go, the next one runs (and erases the old list, as every start does).
    EXPECT_FALSE(fs::exists(folderLockName));
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runWith(console, {}, "\rq"), RunEnd::quit);
    EXPECT_FALSE(fs::exists("todel.dat"));
    EXPECT_FALSE(fs::exists(folderLockName));
}

// Without a configuration the second run is refused before the setup could write one.
TEST_F(App, SecondRunIsRefusedBeforeTheSetup) {
    const FolderLock first(folderLockName);
    ASSERT_EQ(first.state(), FolderLock::State::held) << first.why();
    MemoryConsole& console = openMemoryConsole();
    EXPECT_EQ(runWith(console, {}, "\rmail.example.org\rkesh\rsecret\r\r"), RunEnd::alreadyRunning);
    EXPECT_FALSE(outputMatches(console, "Setup"));
    EXPECT_FALSE(fs::exists("quillbox.cfg"));
}

TEST(Sweep, LeavesEverythingButCaptureFiles) {
    TempWorkDir dir;
    for (const char* name : {"12.tmp", "12.siz", "NOTES.TMP", "notes.siz", "-1.tmp", "12.txt"}) writeFileBytes(name, "x");
    fs::create_directory("7.siz");
    sweepCaptureFiles();
    EXPECT_FALSE(fs::exists("12.tmp"));
    EXPECT_FALSE(fs::exists("12.siz"));
    for (const char* name : {"NOTES.TMP", "notes.siz", "-1.tmp", "12.txt", "7.siz"}) {
        EXPECT_TRUE(fs::exists(name)) << name;
    }
}

} // namespace
} // namespace quillbox
