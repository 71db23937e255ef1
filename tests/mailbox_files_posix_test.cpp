// The View's capture files and the deletion list's file: created readable by their owner alone, never
// opened through a symbolic link, the list locked while it is open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/test_folder.h"
#include "mailbox/capture_files.h"
#include "mailbox/list_file.h"
#include "support/safe_file.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class MailboxFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshTestFolder("qb_mailbox_files_");
        oldMask = ::umask(0);
    }
    void TearDown() override {
        ::umask(oldMask);
        test::removeTestFolder(dir);
    }
    static unsigned modeOf(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    fs::path dir;
    mode_t oldMask = 0;
};

TEST_F(MailboxFiles, CaptureAndListFilesAreOwnerOnly) {
    for (const char* leaf : {"1.tmp", "1.siz"}) {
        std::FILE* file = createCaptureFile((dir / leaf).c_str());
        ASSERT_NE(file, nullptr) << leaf;
        std::fclose(file);
        EXPECT_EQ(modeOf(dir / leaf), 0600u) << leaf;
    }
    ListFile list((dir / "todel.dat").c_str(), true);
    ASSERT_NE(list.file(), nullptr);
    EXPECT_TRUE(list.close());
    EXPECT_EQ(modeOf(dir / "todel.dat"), 0600u);
}

TEST_F(MailboxFiles, NeitherOpensThroughALink) {
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, dir / "2.tmp");
    fs::create_symlink(target, dir / "todel.dat");
    EXPECT_EQ(createCaptureFile((dir / "2.tmp").c_str()), nullptr);
    EXPECT_EQ(ListFile((dir / "todel.dat").c_str(), false).file(), nullptr);
    EXPECT_EQ(ListFile((dir / "todel.dat").c_str(), true).file(), nullptr);
    EXPECT_EQ(fs::file_size(target), 4u);
}

// The screen reads back only the files the View wrote: a link planted in a capture file's place is not
// read through, and a size file is read to its first line end.
TEST_F(MailboxFiles, ReadingBackNeverFollowsALink) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    std::ofstream("secret") << "another user's mail";
    fs::create_symlink("secret", "3.tmp");
    fs::create_symlink("secret", "3.siz");
    std::string bytes;
    ShortText line;
    EXPECT_FALSE(readCaptureFile(3, bytes));
    EXPECT_FALSE(readSizeFile(3, line));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(writeSizeFile(4, ShortText("4 1234")));
    std::ofstream("4.tmp", std::ios::binary) << "Subject: x\r\n\r\n.\r\n";
    EXPECT_TRUE(readSizeFile(4, line));
    EXPECT_EQ(line.str(), "4 1234");
    EXPECT_TRUE(readCaptureFile(4, bytes));
    EXPECT_EQ(bytes, "Subject: x\r\n\r\n.\r\n");
    eraseCaptureFiles(4);
    EXPECT_FALSE(fs::exists("4.tmp") || fs::exists("4.siz"));
    fs::current_path(before);
}

// While one holder has the list open, another open of it waits; a try from outside fails at once.
TEST_F(MailboxFiles, ListIsLockedWhileOpen) {
    const fs::path path = dir / "todel.dat";
    ListFile list(path.c_str(), true);
    ASSERT_NE(list.file(), nullptr);
    SafeOpen other = openSafeFile(path.string(), SafeMode::readWrite);
    ASSERT_NE(other.file, nullptr);
    EXPECT_FALSE(lockFile(other.file, false));
    EXPECT_TRUE(list.close());
    EXPECT_TRUE(lockFile(other.file, false));
    std::fclose(other.file);
}

} // namespace
} // namespace quillbox
