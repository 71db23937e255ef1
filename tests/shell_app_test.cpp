// The program's run in-process on the memory console: help, the start-up files, the connection-down
// path, quitting and the capture-file sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell_test_helpers.h"
#include "support/files.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::TempWorkDir;
using test::writeFileBytes;

// Runs the program with these arguments and keys; its console output goes to standard error at the end.
[[noreturn]] void runWith(std::vector<std::string> args, const char* keys) {
    MemoryConsole& console = openMemoryConsole();
    console.keys(keys);
    test::dumpConsoleAtExit();
    std::vector<char*> argv;
    static std::string name = "quillbox";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    runProgram(static_cast<int>(args.size() + 1), argv.data());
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

using AppDeathTest = App;

constexpr const char* helpText = "^<CRLF>There is no help\\.  Just run the program and go\\. :\\) <CRLF><CRLF>\\r?\n$";

TEST_F(AppDeathTest, QuestionMarkInFirstArgumentShowsHelp) {
    for (const char* arg : {"?", "/?", "-?", "x?y", "help?"}) {
        EXPECT_EXIT(runWith({arg}, ""), ::testing::ExitedWithCode(1), helpText) << arg;
    }
    EXPECT_FALSE(fs::exists("quillbox.cfg"));
}

TEST_F(AppDeathTest, QuestionMarkInSecondArgumentIsIgnored) {
    // No configuration: the setup runs, is declined, and the load reports the missing file.
    EXPECT_EXIT(runWith({"go", "?"}, "n\r"), ::testing::ExitedWithCode(0),
                "Setup Kesh's Quillbox.*Oops!  QUILLBOX\\.CFG does not seem to exist in the current directory!");
}

TEST_F(AppDeathTest, EmptyServerTakesConnectionDownPath) {
    writeFileBytes("quillbox.cfg", configWith(""));
    writeFileBytes("todel.dat", std::string("\x01\x00\x00\x00", 4));
    EXPECT_EXIT(runWith({}, "\r\r"), ::testing::ExitedWithCode(0),
                "^Oops!  \"Please define your POP3 server\" was not defined, please check QUILLBOX\\.CFG!<BEL><BEL>"
                "<CRLF>.*Quillbox For .*ERROR! Your internet connection appears to be down!<CRLF>"
                "Hit \\[ENTER\\] to continue\\..*\\r?\n$");

    EXPECT_FALSE(fs::exists("todel.dat")); // erased at start-up, before the start screen
    const std::string log = readFileBytes("quillbox.log");
    const std::regex expected("^ {28} - - Quillbox V 1\\.00 - - \r\n"
                              "[0-9]{1,2}-[0-9]{1,2}-[0-9]{4}\\[[0-9]{1,2}:[0-9]{2} [AP]m\\] "
                              "ERROR!  Your internet connection appears to be down!\r\n$");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(AppDeathTest, QuitSweepsAndShowsClosingScreen) {
    writeFileBytes("quillbox.cfg", configWith("127.0.0.1"));
    for (const char* name : {"1.tmp", "1.siz", "27.TMP", "3.Siz", "NOTES.TMP", "0.tmp", "1.tmp.bak", "a.siz"}) {
        writeFileBytes(name, "x");
    }
    fs::create_directory("5.tmp");
    fs::create_directory("X.TMP");
    // Enter at the start screen, Quit at the menu; Quit with no deletion list contacts no server.
    EXPECT_EXIT(runWith({}, "\rq"), ::testing::ExitedWithCode(0),
                "\\(V\\)iew messages on server.*Internet service providers can contact me for a personalized<CRLF>"
                "version of this program.*my web site at:<CRLF>.+ <CRLF><CRLF>\\r?\n$");

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0.tmp", "1.tmp.bak", "5.tmp", "NOTES.TMP", "X.TMP", "a.siz",
                                              "quillbox.cfg"}));
}

// Enter at the start screen; at the menu a deletion list appears, as a View would leave it, and Quit is
// chosen; every later prompt gets Enter.
[[noreturn]] void quitAfterMarking() {
    MemoryConsole& console = openMemoryConsole();
    console.keys("\r");
    static bool atMenu = false;
    console.onExhausted = [&console] {
        if (atMenu) return;
        atMenu = true;
        writeFileBytes("todel.dat", std::string("\x02\x00\x00\x00", 4));
        console.keys("q");
    };
    test::dumpConsoleAtExit();
    char name[] = "quillbox";
    char* argv[] = {name, nullptr};
    runProgram(1, argv);
}

// A deletion list made during the run: the deferred deletion is tried at Quit (the server refuses here)
// and the list is erased all the same.
TEST_F(AppDeathTest, QuitErasesDeletionListWhateverTheOutcome) {
    writeFileBytes("quillbox.cfg", configWith("127.0.83.1"));
    EXPECT_EXIT(quitAfterMarking(), ::testing::ExitedWithCode(0), "Internet service providers");
    EXPECT_FALSE(fs::exists("todel.dat"));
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
