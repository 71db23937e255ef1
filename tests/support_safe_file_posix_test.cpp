// The one safe open: each mode's effect on a missing and an existing file, owner-only creation whatever
// the umask, no open through a symbolic link or of a folder, and the locks between runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/test_folder.h"
#include "support/safe_file.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

using test::readAll;

void writeAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::freshTestFolder("qb_safe_file_");
        oldMask = ::umask(0); // a permissive umask must not widen what the program creates
    }
    void TearDown() override {
        ::umask(oldMask);
        test::removeTestFolder(dir);
    }
    fs::path dir;
    mode_t oldMask = 0;
};

// One row per mode: what it does to a file that is missing and to one holding "old".
struct ModeCase {
    const char* name;
    SafeMode mode;
    bool opensMissing;   // creates a missing file
    bool opensExisting;  // opens a file that is there
    const char* afterWrite; // the existing file's bytes after writing "new" (when it opens)
};

const ModeCase modeCases[] = {
    {"append", SafeMode::append, true, true, "oldnew"},
    {"createTruncate", SafeMode::createTruncate, true, true, "new"},
    {"createNewPrivate", SafeMode::createNewPrivate, true, false, nullptr},
    {"readWrite", SafeMode::readWrite, false, true, "new"},
};

TEST_F(SafeFileTest, EachModeOnAMissingAndAnExistingFile) {
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(c.name);
        const fs::path missing = dir / (std::string(c.name) + ".missing");
        SafeOpen opened = openSafeFile(missing.string(), c.mode);
        EXPECT_EQ(opened.file != nullptr, c.opensMissing) << opened.why;
        if (opened.file != nullptr) {
            EXPECT_TRUE(opened.created);
            EXPECT_EQ(std::fputs("new", opened.file) >= 0, true);
            EXPECT_EQ(std::fclose(opened.file), 0);
            EXPECT_EQ(modeOf(missing), 0600u);
            EXPECT_EQ(readAll(missing), "new");
        } else {
            EXPECT_FALSE(fs::exists(missing));
            EXPECT_EQ(opened.why, "No such file or directory");
        }

        const fs::path existing = dir / (std::string(c.name) + ".existing");
        writeAll(existing, "old");
        fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        opened = openSafeFile(existing.string(), c.mode);
        EXPECT_EQ(opened.file != nullptr, c.opensExisting) << opened.why;
        if (opened.file != nullptr) {
            EXPECT_FALSE(opened.created);
            std::fputs("new", opened.file);
            EXPECT_EQ(std::fclose(opened.file), 0);
            EXPECT_EQ(readAll(existing), c.afterWrite);
            EXPECT_EQ(modeOf(existing), 0640u); // a file that was there keeps its rights
        } else {
            EXPECT_EQ(opened.why, "File exists");
            EXPECT_EQ(readAll(existing), "old");
        }
    }
}

// A link in the file's place is never followed, whether it names a file or nothing; a folder is refused.
TEST_F(SafeFileTest, NoModeOpensThroughALinkOrAFolder) {
    const fs::path target = dir / "target";
    writeAll(target, "keep");
    fs::create_symlink(target, dir / "link");
    fs::create_symlink(dir / "nothing", dir / "dangling");
    fs::create_directory(dir / "folder");
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(c.name);
        for (const char* leaf : {"link", "dangling", "folder"}) {
            SCOPED_TRACE(leaf);
            SafeOpen opened = openSafeFile((dir / leaf).string(), c.mode);
            EXPECT_EQ(opened.file, nullptr);
            EXPECT_FALSE(opened.why.empty());
            if (opened.file != nullptr) std::fclose(opened.file);
        }
    }
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_FALSE(fs::exists(dir / "nothing"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST_F(SafeFileTest, FlushToDiskWritesTheBufferedBytes) {
    const fs::path path = dir / "synced";
    SafeOpen opened = openSafeFile(path.string(), SafeMode::createNewPrivate);
    ASSERT_NE(opened.file, nullptr) << opened.why;
    std::fputs("buffered", opened.file);
    std::string why;
    EXPECT_TRUE(flushToDisk(opened.file, why)) << why;
    EXPECT_EQ(readAll(path), "buffered"); // before the close
    std::fclose(opened.file);
}

// Two opens of one file are two holders, as two runs would be: the second waits or fails at once.
TEST_F(SafeFileTest, LockIsExclusiveBetweenOpensUntilUnlockedOrClosed) {
    const fs::path path = dir / "list";
    SafeOpen first = openSafeFile(path.string(), SafeMode::createNewPrivate);
    SafeOpen second = openSafeFile(path.string(), SafeMode::readWrite);
    ASSERT_NE(first.file, nullptr);
    ASSERT_NE(second.file, nullptr);
    EXPECT_TRUE(lockFile(first.file, true));
    EXPECT_FALSE(lockFile(second.file, false));
    unlockFile(first.file);
    EXPECT_TRUE(lockFile(second.file, false));
    EXPECT_FALSE(lockFile(first.file, false));
    std::fclose(second.file);
    EXPECT_TRUE(lockFile(first.file, false));
    std::fclose(first.file);
}

TEST_F(SafeFileTest, FolderLockIsHeldOnceAndRemovedWhenLetGo) {
    const std::string path = (dir / "quillbox.lck").string();
    {
        FolderLock first(path);
        ASSERT_EQ(first.state(), FolderLock::State::held) << first.why();
        EXPECT_EQ(modeOf(path), 0600u);
        FolderLock second(path);
        EXPECT_EQ(second.state(), FolderLock::State::busy);
        EXPECT_TRUE(fs::exists(path)); // the refused one leaves the holder's file alone
    }
    EXPECT_FALSE(fs::exists(path));
    // A lock file left by a run that was killed holds nothing.
    writeAll(path, "");
    FolderLock after(path);
    EXPECT_EQ(after.state(), FolderLock::State::held) << after.why();
}

TEST_F(SafeFileTest, FolderLockRefusesALinkAndAnUnwritableFolder) {
    const fs::path target = dir / "elsewhere";
    writeAll(target, "keep");
    fs::create_symlink(target, dir / "quillbox.lck");
    {
        FolderLock lock((dir / "quillbox.lck").string());
        EXPECT_EQ(lock.state(), FolderLock::State::failed);
        EXPECT_FALSE(lock.why().empty());
    }
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "quillbox.lck"));
    FolderLock missing((dir / "no-such-folder" / "quillbox.lck").string());
    EXPECT_EQ(missing.state(), FolderLock::State::failed);
}

} // namespace
} // namespace quillbox
