#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "support/log.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class LogPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("qb_support_logposix_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "quillbox.log").string();
    }
    void TearDown() override {
        waitForLogEntries(5000);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::string path;
};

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

} // namespace
} // namespace quillbox
