// The token file: owner-only whatever the umask, replaced by a rename (never written in place), never
// read or written through a symbolic link, and read back as written.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "oauth/token_store.h"

namespace quillbox::oauth {
namespace {

namespace fs = std::filesystem;

class TokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qb-tok-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/quillbox.tok";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string dir_, path_;
};

TEST_F(TokenFile, OwnerOnlyWhateverTheUmask) {
    const mode_t old = ::umask(0);
    std::string why;
    const bool saved = saveTokens(path_, {"at-1", "rt-1", 1700000000}, why);
    ::umask(old);
    ASSERT_TRUE(saved) << why;
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto back = loadTokens(path_);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->access, "at-1");
    EXPECT_EQ(back->refresh, "rt-1");
    EXPECT_EQ(back->expiresAt, 1700000000);
}

TEST_F(TokenFile, ReplacedByARenameWithNothingLeftBeside) {
    std::string why;
    ASSERT_TRUE(saveTokens(path_, {"at-1", "rt-1", 1}, why));
    struct stat first {};
    ASSERT_EQ(::stat(path_.c_str(), &first), 0);
    // a reader holding the old file keeps reading the old tokens whole
    std::ifstream reader(path_, std::ios::binary);
    ::chmod(path_.c_str(), 0644); // widened by hand: the new file is 0600 again
    ASSERT_TRUE(saveTokens(path_, {"at-2", "rt-2", 2}, why));
    struct stat second {};
    ASSERT_EQ(::stat(path_.c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);
    EXPECT_EQ(second.st_mode & 0777, 0600u);
    std::string old((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_NE(old.find("refresh_token rt-1\n"), std::string::npos);
    EXPECT_EQ(loadTokens(path_)->refresh, "rt-2");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"quillbox.tok"});
}

TEST_F(TokenFile, ALeftoverTempFileDoesNotStopTheWrite) {
    std::ofstream(path_ + ".new") << "half";
    std::string why;
    ASSERT_TRUE(saveTokens(path_, {"at-1", "rt-1", 1}, why)) << why;
    EXPECT_FALSE(fs::exists(path_ + ".new"));
}

TEST_F(TokenFile, SymbolicLinksAreNeitherReadNorWrittenThrough) {
    const std::string elsewhere = dir_ + "/elsewhere";
    std::string why;
    ASSERT_TRUE(saveTokens(elsewhere, {"at-x", "rt-x", 1}, why));
    fs::create_symlink(elsewhere, path_);
    EXPECT_FALSE(loadTokens(path_).has_value());
    // the temp name as a link to a file someone wants overwritten: refused, the file untouched
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    fs::remove(path_);
    fs::create_symlink(victim, path_ + ".new");
    ASSERT_TRUE(saveTokens(path_, {"at-y", "rt-y", 1}, why)) << why; // the stale link is removed first
    std::ifstream v(victim);
    std::string kept;
    v >> kept;
    EXPECT_EQ(kept, "keep");
    EXPECT_EQ(loadTokens(path_)->refresh, "rt-y");
}

TEST_F(TokenFile, UnusableContentsAndValues) {
    std::string why;
    EXPECT_FALSE(saveTokens(path_, {"at 1", "rt-1", 1}, why)); // a space would split the line
    EXPECT_FALSE(saveTokens(path_, {"at-1", "rt\n1", 1}, why));
    EXPECT_FALSE(fs::exists(path_));

    const struct {
        const char* text;
        bool loads;
        const char* refresh;
        std::int64_t expiresAt;
    } cases[] = {
        {"refresh_token rt-9\r\naccess_token at-9\r\nexpires_at 77\r\n", true, "rt-9", 77},
        {"access_token at-9\nexpires_at 77\n", false, "", 0},
        {"refresh_token rt-9\nexpires_at soon\n", true, "rt-9", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.text;
        const auto t = loadTokens(path_);
        ASSERT_EQ(t.has_value(), c.loads) << c.text;
        if (t) {
            EXPECT_EQ(t->refresh, c.refresh);
            EXPECT_EQ(t->expiresAt, c.expiresAt);
        }
    }
}

} // namespace
} // namespace quillbox::oauth
