// The deletion list: its bytes, each number once, a cut list, and a list that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailbox/deletion.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class DeletionList : public test::MailboxHarness {
protected:
    void writeList(const std::string& bytes) { std::ofstream(listPath(), std::ios::binary) << bytes; }
};

TEST_F(DeletionList, KeepsEachNumberOnceInMarkingOrder) {
    markForDeletion(3);
    EXPECT_EQ(fileBytes(listPath()), std::string("\3\0\0\0", 4));
    markForDeletion(1);
    markForDeletion(3);
    EXPECT_EQ(fileBytes(listPath()), std::string("\3\0\0\0\1\0\0\0", 8));
    markForDeletion(0x01020304);
    EXPECT_EQ(fileBytes(listPath()).substr(8), std::string("\4\3\2\1", 4));
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(DeletionList, CutListKeepsItsWholeRecords) {
    writeList(std::string("\1\0\0\0\2\0", 6));
    markForDeletion(1); // listed already: nothing changes
    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0\2\0", 6));
    markForDeletion(5);
    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0\5\0\0\0", 8));
}

TEST_F(DeletionList, UnusableListIsReportedAndTheMarkIsDropped) {
    struct Case {
        const char* name;
        bool listIsDirectory; // else the program's directory is missing, so the list cannot be created
        std::string words;
    };
    for (const Case& c : {Case{"directory", true, "ERROR!  Unable to open the deletion list todel.dat."},
                          Case{"no folder", false, "ERROR!  Unable to create the deletion list todel.dat."}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(listPath());
        if (c.listIsDirectory) fs::create_directory(listPath());
        else overrideProgramDir(ShortText((workDir() / "missing/").string()));
        console->keys("\r");

        markForDeletion(2);

        EXPECT_EQ(at(1, 24, c.words), c.words);
        EXPECT_EQ(consoleScreen().at(1, 24).fg, 12);
        EXPECT_FALSE(console->keysLeft());
        EXPECT_EQ(fs::is_directory(listPath()), c.listIsDirectory);
        EXPECT_FALSE(fs::exists(workDir() / "missing"));
        overrideProgramDir(ShortText(listPath().parent_path().string() + "/"));
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.words);
    }
}

} // namespace
} // namespace quillbox
