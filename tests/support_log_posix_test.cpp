#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "fixtures/log_folder.h"
#include "support/log.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class LogPosixTest : public test::LogFolder {};

TEST_F(LogPosixTest, WaitGivesUpWhileAnEntryIsStuckAndSucceedsOnceItEnds) {
    // Opening a FIFO for writing blocks until a reader comes: an entry stuck in its open.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    openLog(ShortText(path), "H");
    writeLog("s ", "through the pipe");
    EXPECT_FALSE(waitForLogEntries(50));

    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string received;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    ::close(fd);
    EXPECT_TRUE(waitForLogEntries(5000));
    EXPECT_EQ(received, "s through the pipe\r\n"); // the file existed, so no header
}

// A symbolic link in the log's place is never followed: the file it names stays as it was.
TEST_F(LogPosixTest, LinkInTheLogsPlaceIsNotFollowed) {
    const fs::path elsewhere = dir / "elsewhere.txt";
    { std::FILE* f = std::fopen(elsewhere.c_str(), "wb"); std::fputs("keep", f); std::fclose(f); }
    fs::create_symlink(elsewhere, path);
    openLog(ShortText(path), ShortText("header"));
    writeLog(ShortText("1-1-2026[9:05 Am] "), ShortText("ERROR!  something"));
    ASSERT_TRUE(waitForLogEntries(5000));
    EXPECT_EQ(fs::file_size(elsewhere), 4u);
    EXPECT_TRUE(fs::is_symlink(path));
}

// The log is its owner's alone, whatever the umask.
TEST_F(LogPosixTest, NewLogIsOwnerOnly) {
    const mode_t oldMask = ::umask(0);
    openLog(ShortText(path), ShortText("header"));
    writeLog(ShortText("1-1-2026[9:05 Am] "), ShortText("ERROR!  something"));
    const bool settled = waitForLogEntries(5000);
    ::umask(oldMask);
    ASSERT_TRUE(settled);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
} // namespace quillbox
