#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/test_folder.h"
#include "support/files.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, so parallel runs never meet.
constexpr char separator = static_cast<char>(fs::path::preferred_separator);

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::freshTestFolder("qb_support_files_"); }
    void TearDown() override {
        overrideProgramDir("");
        test::removeTestFolder(dir);
    }
    ShortText name(const std::string& leaf) const { return ShortText((dir / leaf).string()); }
    void makeFile(const std::string& leaf) const { std::ofstream(dir / leaf) << "x"; }

    fs::path dir;
};

TEST_F(FilesTest, ProgramDirIsTheTestBinarysFolderWithSeparator) {
    const ShortText found = programDir();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[found.length() - 1], separator);
    EXPECT_TRUE(fs::path(found.str()).is_absolute()) << found.str();
    EXPECT_TRUE(fileExists(found + "support_files_test") || fileExists(found + "support_files_test.exe"))
        << found.str();
}

TEST_F(FilesTest, OverrideProgramDirAndBack) {
    const ShortText real = programDir();
    const std::string withSeparator = dir.string() + separator;
    overrideProgramDir(ShortText(withSeparator));
    EXPECT_EQ(programDir(), withSeparator);
    overrideProgramDir(ShortText(dir.string())); // the separator is added when missing
    EXPECT_EQ(programDir(), withSeparator);
    overrideProgramDir("");
    EXPECT_EQ(programDir(), real);
}

TEST_F(FilesTest, ExistsAndEraseOnFileDirectoryAndMissingName) {
    makeFile("a.tmp");
    fs::create_directory(dir / "sub");

    EXPECT_TRUE(fileExists(name("a.tmp")));
    EXPECT_TRUE(fileExists(name("sub")));
    EXPECT_FALSE(fileExists(name("missing.tmp")));
    EXPECT_FALSE(fileExists(name("a.tmp/below")));
    EXPECT_FALSE(fileExists(""));

    EXPECT_TRUE(eraseFile(name("a.tmp")));
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));
    EXPECT_FALSE(fileExists(name("a.tmp")));
    EXPECT_FALSE(eraseFile(name("a.tmp")));

    EXPECT_FALSE(eraseFile(name("sub")));
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_FALSE(eraseFile(name("missing.tmp")));
    EXPECT_FALSE(eraseFile(""));
}

TEST_F(FilesTest, EmptyDirectoryIsNotErased) {
    // remove() alone would delete an empty directory; eraseFile must not.
    fs::create_directory(dir / "empty");
    EXPECT_FALSE(eraseFile(name("empty")));
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

TEST_F(FilesTest, RelativeNameIsTakenInTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    makeFile("rel.siz");
    EXPECT_TRUE(fileExists("rel.siz"));
    EXPECT_TRUE(eraseFile("rel.siz"));
    EXPECT_FALSE(fileExists("rel.siz"));
    fs::current_path(before);
}

} // namespace
} // namespace quillbox
