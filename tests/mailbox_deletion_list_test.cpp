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
    markForDeletion(marks, 3);
    EXPECT_EQ(fileBytes(listPath()), std::string("\3\0\0\0", 4));
    markForDeletion(marks, 1);
    markForDeletion(marks, 3);
    EXPECT_EQ(fileBytes(listPath()), std::string("\3\0\0\0\1\0\0\0", 8));
    markForDeletion(marks, 0x01020304);
    EXPECT_EQ(fileBytes(listPath()).substr(8), std::string("\4\3\2\1", 4));
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(logMessages(), std::vector<std::string>{});
}

TEST_F(DeletionList, CutListKeepsItsWholeRecords) {
    writeList(std::string("\1\0\0\0\2\0", 6));
    markForDeletion(marks, 1); // listed already: nothing changes
    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0\2\0", 6));
    markForDeletion(marks, 5);
    EXPECT_EQ(fileBytes(listPath()), std::string("\1\0\0\0\5\0\0\0", 8));
}

// A list that cannot be used is reported and the mark dropped; a symbolic link in the list's place is never
// followed, so no file elsewhere is written.
TEST_F(DeletionList, UnusableListIsReportedAndTheMarkIsDropped) {
    enum class Kind { directory, linkToFile, danglingLink };
    struct Case {
        const char* name;
        Kind kind;
        std::string words;
    };
    const fs::path elsewhere = workDir() / "elsewhere.txt";
    std::vector<Case> cases = {{"directory", Kind::directory, "ERROR!  Unable to open the deletion list todel.dat."}};
#ifndef _WIN32 // symbolic links are a POSIX matter here; Windows needs a privilege to make one
    cases.push_back({"link to a file", Kind::linkToFile, "ERROR!  Unable to open the deletion list todel.dat."});
    cases.push_back({"dangling link", Kind::danglingLink, "ERROR!  Unable to create the deletion list todel.dat."});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(listPath());
        fs::remove(elsewhere);
        switch (c.kind) {
        case Kind::directory: fs::create_directory(listPath()); break;
        case Kind::linkToFile:
            std::ofstream(elsewhere) << "keep";
            fs::create_symlink(elsewhere, listPath());
            break;
        case Kind::danglingLink: fs::create_symlink(elsewhere, listPath()); break;
        }
        console->keys("\r");

        markForDeletion(marks, 2);

        EXPECT_EQ(at(1, 24, c.words), c.words);
        EXPECT_EQ(consoleScreen().at(1, 24).fg, 12);
        EXPECT_FALSE(console->keysLeft());
        EXPECT_EQ(fs::exists(elsewhere), c.kind == Kind::linkToFile);
        if (c.kind == Kind::linkToFile) {
            EXPECT_EQ(fileBytes(elsewhere), "keep");
        }
        std::vector<std::string> log = logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.words);
    }
    fs::remove_all(listPath());
}

} // namespace
} // namespace quillbox
