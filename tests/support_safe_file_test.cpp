// The safe open on either platform (under Wine too): each mode, creation, folders, links, and the folder
// lock between two holders.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "fixtures/test_folder.h"
#include "support/safe_file.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

using test::readAll;

class SafeFile : public ::testing::Test {
protected:
    void SetUp() override { dir = test::freshTestFolder("qb_safe_"); }
    void TearDown() override { test::removeTestFolder(dir); }
    std::string at(const char* leaf) const { return (dir / leaf).string(); }
    fs::path dir;
};

TEST_F(SafeFile, ModesCreateAppendTruncateAndRefuse) {
    SafeOpen log = openSafeFile(at("log"), SafeMode::append);
    ASSERT_NE(log.file, nullptr) << log.why;
    EXPECT_TRUE(log.created);
    std::fputs("one", log.file);
    std::fclose(log.file);
    log = openSafeFile(at("log"), SafeMode::append);
    ASSERT_NE(log.file, nullptr) << log.why;
    EXPECT_FALSE(log.created);
    std::fputs("two", log.file);
    std::fclose(log.file);
    EXPECT_EQ(readAll(dir / "log"), "onetwo");

    SafeOpen capture = openSafeFile(at("log"), SafeMode::createTruncate);
    ASSERT_NE(capture.file, nullptr) << capture.why;
    std::fputs("3", capture.file);
    std::fclose(capture.file);
    EXPECT_EQ(readAll(dir / "log"), "3");

    SafeOpen fresh = openSafeFile(at("log"), SafeMode::createNewPrivate);
    EXPECT_EQ(fresh.file, nullptr);
    EXPECT_FALSE(fresh.why.empty());
    SafeOpen none = openSafeFile(at("none"), SafeMode::readWrite);
    EXPECT_EQ(none.file, nullptr);
    EXPECT_FALSE(fs::exists(dir / "none"));
    none = openSafeFile(at("none"), SafeMode::readOnly);
    EXPECT_EQ(none.file, nullptr);
    EXPECT_FALSE(fs::exists(dir / "none"));

    // Read only: the bytes come, and nothing can be written through it.
    SafeOpen reading = openSafeFile(at("log"), SafeMode::readOnly);
    ASSERT_NE(reading.file, nullptr) << reading.why;
    EXPECT_EQ(std::fgetc(reading.file), '3');
    const bool wrote = std::fputs("4", reading.file) != EOF && std::fflush(reading.file) == 0;
    EXPECT_FALSE(wrote);
    std::fclose(reading.file);
    EXPECT_EQ(readAll(dir / "log"), "3");

    fs::create_directory(dir / "folder");
    for (SafeMode mode : {SafeMode::append, SafeMode::createTruncate, SafeMode::readWrite, SafeMode::readOnly}) {
        SafeOpen folder = openSafeFile(at("folder"), mode);
        EXPECT_EQ(folder.file, nullptr) << static_cast<int>(mode);
        if (folder.file != nullptr) std::fclose(folder.file);
    }
}

// A symbolic link in the file's place makes every mode fail, and the file it names stays as it was.
TEST_F(SafeFile, NoModeWritesThroughASymbolicLink) {
    const fs::path target = dir / "target";
    std::ofstream(target, std::ios::binary) << "keep";
    std::error_code ec;
    fs::create_symlink(target, dir / "link", ec);
    if (ec || !fs::is_symlink(dir / "link")) GTEST_SKIP() << "this system cannot make a symbolic link here: " << ec.message();
    for (SafeMode mode : {SafeMode::append, SafeMode::createTruncate, SafeMode::createNewPrivate, SafeMode::readWrite,
                          SafeMode::readOnly}) {
        SafeOpen opened = openSafeFile(at("link"), mode);
        EXPECT_EQ(opened.file, nullptr) << static_cast<int>(mode);
        if (opened.file != nullptr) {
            std::fputs("X", opened.file);
            std::fclose(opened.file);
        }
    }
    EXPECT_EQ(readAll(target), "keep");
}

TEST_F(SafeFile, FolderLockHasOneHolderAtATime) {
    {
        FolderLock first(at("quillbox.lck"));
        ASSERT_EQ(first.state(), FolderLock::State::held) << first.why();
        FolderLock second(at("quillbox.lck"));
        EXPECT_EQ(second.state(), FolderLock::State::busy) << second.why();
    }
    EXPECT_FALSE(fs::exists(dir / "quillbox.lck"));
    FolderLock again(at("quillbox.lck"));
    EXPECT_EQ(again.state(), FolderLock::State::held) << again.why();
}

} // namespace
} // namespace quillbox
