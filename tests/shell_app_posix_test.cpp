// The run in-process against a scripted POP3 server: marks pending when the setup from the menu ends the
// run are carried out first, with the server and login they were made under.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/deletion.h"
#include "shell/app.h"
#include "shell_test_helpers.h"
#include "support/files.h"
#include "support/log.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::ScriptedPop3;
using test::TempWorkDir;
using test::writePrivateFile;

struct SetupCase {
    const char* name;
    bool writable; // false: the setup cannot write its file (a folder has the temp file's name)
    RunEnd end;
};

class SetupWithMarks : public ::testing::TestWithParam<SetupCase> {
protected:
    void SetUp() override { overrideProgramDir(ShortText(dir.path().string())); }
    void TearDown() override {
        waitForLogEntries(5000);
        overrideProgramDir(ShortText());
    }
    TempWorkDir dir;
};

TEST_P(SetupWithMarks, CarriesTheMarksOutUnderTheOldSettings) {
    const SetupCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    const std::string first = "From: a@b\r\nSubject: first\r\n\r\nBody\r\n";
    const std::string second = "From: c@d\r\nSubject: second\r\n\r\nBody\r\n";
    server.setMessages({first, second});
    writePrivateFile("quillbox.cfg", "popserver " + server.host() + "\r\npopport " + std::to_string(server.port()) +
                                         "\r\npopname kesh\r\npoppass secret\r\ntimeout 5\r\npopsecurity none\r\n");
    if (!c.writable) fs::create_directory("quillbox.cfg.new");

    MemoryConsole& console = openMemoryConsole();
    bool atMenu = false;
    console.onExhausted = [&] {
        if (atMenu) {
            console.keys("\r"); // any later prompt
            return;
        }
        atMenu = true;
        // A View of both messages, the first marked; then S, Yes, a new server and login, Enter at the
        // closing prompt.
        console.keys("vd\rs\r127.0.83.1\rother\rnewpass\r\r");
    };
    std::vector<char*> argv;
    std::string name = "quillbox";
    argv.push_back(name.data());
    argv.push_back(nullptr);
    console.keys("\r"); // the start screen
    EXPECT_EQ(runProgram(1, argv.data()), c.end);
    EXPECT_TRUE(atMenu);

    // The View's connection, then the deletion's, under the login the marks were made with.
    ASSERT_TRUE(server.waitForEnd(1, 5000));
    EXPECT_EQ(server.connectionCount(), 2);
    const std::vector<std::string> commands = server.commands(1);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "USER kesh");
    EXPECT_EQ(commands[1], "PASS secret");
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "DELE 1"), commands.end());
    EXPECT_EQ(server.messages(), (std::vector<std::string>{second}));
    EXPECT_FALSE(fs::exists(deletionListPath().str()));
    EXPECT_EQ(readFileBytes("quillbox.cfg").find("127.0.83.1") != std::string::npos, c.writable);
    if (!c.writable) fs::remove("quillbox.cfg.new");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupWithMarks,
                         ::testing::Values(SetupCase{"Written", true, RunEnd::configured},
                                           SetupCase{"NotWritten", false, RunEnd::configNotWritten}),
                         [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
