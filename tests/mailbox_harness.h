// Shared set-up of the mailbox tests: a memory console, a program directory and a current directory of
// the test's own, the log in that program directory, and settings aimed at a loopback address.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/deletion.h"
#include "mailbox/dialogue.h"
#include "mailbox/settings.h"
#include "support/files.h"
#include "support/log.h"
#include "terminal/console.h"
#include "terminal/console_memory.h"

namespace quillbox::test {

class MailboxHarness : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("qb-mailbox-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(programDir_());
        std::filesystem::create_directories(workDir());
        overrideProgramDir(ShortText(programDir_().string() + "/"));
        openLog(ShortText((programDir_() / "quillbox.log").string()), ShortText());
        oldDir_ = std::filesystem::current_path();
        std::filesystem::current_path(workDir());
        console = &openMemoryConsole();
        console->onExhausted = [this] {
            ADD_FAILURE() << "a key was needed but the script is empty";
            console->keys("\r");
        };
        MailboxSettings& settings = mailboxSettings();
        settings = MailboxSettings{};
        settings.popname = "joe";
        settings.poppass = "secret";
        settings.timeout = 10;
        marks.forget();
        // Plain POP3 without CAPA: the dialogue as the tests of each operation spell it out.
        settings.popsecurity = PopSecurity::none;
    }

    void TearDown() override {
        waitForLogEntries(2000);
        std::filesystem::current_path(oldDir_);
        overrideProgramDir(ShortText());
        std::filesystem::remove_all(root_);
    }

    // Aims the settings at host:port.
    void useServer(const std::string& host, int port) {
        mailboxSettings().popserver = ShortText(host);
        mailboxSettings().popport = static_cast<std::uint16_t>(port);
    }
    void useServer(const ScriptedPop3& server) { useServer(server.host(), server.port()); }

    std::filesystem::path workDir() const { return root_ / "work"; }
    // The deletion list belongs to the mailbox: beside the configuration, in the current folder.
    std::filesystem::path listPath() const { return workDir() / "todel.dat"; }
    std::filesystem::path logPath() const { return programDir_() / "quillbox.log"; }

    // As a View of the server's messages would leave things (ids, sizes, the headers that identify them),
    // then a mark on each of numbers, in order.
    void viewAndMark(const ScriptedPop3& server, const std::vector<std::int32_t>& numbers) {
        std::vector<SeenMessage> seen;
        const std::vector<std::string> texts = server.messages();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            seen.push_back({server.uidOf(static_cast<int>(i + 1)), std::to_string(i + 1) + " " + std::to_string(texts[i].size())});
            noteHeaderIdentity(seen.back(), texts[i]);
        }
        marks.rememberSeen(std::move(seen));
        for (std::int32_t n : numbers) markForDeletion(marks, n);
    }

    // Screen text from column col of row, as many characters as expected has.
    static std::string at(int col, int row, const std::string& expected) {
        return consoleScreen().rowText(row, col, col + static_cast<int>(expected.size()) - 1);
    }
    static std::string rowText(int row) { return consoleScreen().rowText(row); }
    // The whole screen, a line a row: to search, and to show when a check fails.
    static std::string screenRows() {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += rowText(row) + "\n";
        return all;
    }

    // The log's entries without their stamps; stamps() gives the stamps.
    std::vector<std::string> logMessages() { return logParts(false); }
    std::vector<std::string> logStamps() { return logParts(true); }

    static std::string fileBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    MemoryConsole* console = nullptr;
    Marks marks; // the run's marks, as the shell would own them

private:
    std::filesystem::path programDir_() const { return root_ / "prog"; }

    std::vector<std::string> logParts(bool stamps) {
        EXPECT_TRUE(waitForLogEntries(2000));
        std::string text = fileBytes(programDir_() / "quillbox.log");
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            std::size_t cut = line.find("] ");
            if (cut == std::string::npos) cut = 0; else cut += 2;
            parts.push_back(stamps ? line.substr(0, cut) : line.substr(cut));
            start = end + 2;
        }
        return parts;
    }

    std::filesystem::path root_, oldDir_;
};

// The harness with a scripted server of the test's own, listening, and the settings aimed at it.
class ScriptedMailboxHarness : public MailboxHarness {
protected:
    void SetUp() override {
        MailboxHarness::SetUp();
        ASSERT_TRUE(server.listening());
        useServer(server);
    }
    // Whether some row of the screen holds text.
    static bool screenHolds(const std::string& text) {
        for (int row = 1; row <= 25; ++row) {
            if (rowText(row).find(text) != std::string::npos) return true;
        }
        return false;
    }
    ScriptedPop3 server;
};

} // namespace quillbox::test
