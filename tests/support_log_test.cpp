#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/log_folder.h"
#include "support/log.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class LogTest : public test::LogFolder {};

TEST_F(LogTest, NewFileGetsHeaderOnceThenEntries) {
    openLog(ShortText(path), "   - - Header - - ");
    writeLog("1-5-1999[9:05 Am] ", "ERROR!  First");
    settle();
    writeLog("1-5-1999[9:06 Am] ", "ERROR!  Second");
    settle();
    EXPECT_EQ(contents(),
              "   - - Header - - \r\n"
              "1-5-1999[9:05 Am] ERROR!  First\r\n"
              "1-5-1999[9:06 Am] ERROR!  Second\r\n");
}

TEST_F(LogTest, ExistingFileIsAppendedWithoutHeader) {
    std::ofstream(path, std::ios::binary) << "old line\r\n";
    openLog(ShortText(path), "Header");
    writeLog("s ", "m");
    settle();
    EXPECT_EQ(contents(), "old line\r\ns m\r\n");
}

TEST_F(LogTest, EmptyHeaderIsNotWritten) {
    openLog(ShortText(path), "");
    writeLog("stamp ", "message");
    settle();
    EXPECT_EQ(contents(), "stamp message\r\n");
}

// Entries written one after another reach the file whole and in the order they were written, however
// their writing overlaps.
TEST_F(LogTest, QuickEntriesAllArriveWholeInOrderAndHeaderOnce) {
    openLog(ShortText(path), "H");
    const int count = 20;
    for (int i = 0; i < count; ++i) writeLog("stamp ", ShortText(std::string(200, char('a' + i))));
    settle();
    const std::string text = contents();
    ASSERT_EQ(text.substr(0, 3), "H\r\n");
    std::vector<bool> seen(count, false);
    std::size_t pos = 3;
    int lines = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        ASSERT_EQ(line.size(), 206u) << line;
        const int which = line[6] - 'a';
        ASSERT_GE(which, 0);
        ASSERT_LT(which, count);
        EXPECT_EQ(line, "stamp " + std::string(200, char('a' + which)));
        EXPECT_EQ(which, lines) << "out of order";
        seen[which] = true;
        ++lines;
        pos = end + 2;
    }
    EXPECT_EQ(lines, count);
    for (int i = 0; i < count; ++i) EXPECT_TRUE(seen[i]) << "entry " << i;
}

TEST_F(LogTest, FullStampAndMessageGiveA510CharacterLine) {
    openLog(ShortText(path), "");
    writeLog(ShortText(std::string(300, 's')), ShortText(std::string(300, 'm')));
    settle();
    EXPECT_EQ(contents(), std::string(255, 's') + std::string(255, 'm') + "\r\n");
}

TEST_F(LogTest, UnwritableLogDropsEntriesAndLaterOnesStillArrive) {
    // A path below a regular file cannot be created even by root.
    std::ofstream(dir / "plain") << "x";
    const std::string blocked = (dir / "plain" / "quillbox.log").string();
    openLog(ShortText(blocked), "H");
    writeLog("s ", "lost 1");
    writeLog("s ", "lost 2");
    settle();

    // A directory where the log should be: exists, but cannot be opened for appending.
    fs::create_directory(dir / "dirlog");
    openLog(ShortText((dir / "dirlog").string()), "H");
    writeLog("s ", "lost 3");
    settle();
    EXPECT_TRUE(fs::is_empty(dir / "dirlog"));

    openLog(ShortText(path), "H");
    writeLog("s ", "kept");
    settle();
    EXPECT_EQ(contents(), "H\r\ns kept\r\n");
    EXPECT_EQ(test::readAll(dir / "plain"), "x");
}

TEST_F(LogTest, WaitForLogEntriesReturnsAtOnceWhenIdle) {
    EXPECT_TRUE(waitForLogEntries(0));
    openLog(ShortText(path), "");
    writeLog("a", "b");
    EXPECT_TRUE(waitForLogEntries(5000));
    EXPECT_EQ(contents(), "ab\r\n"); // the wait covers the whole write, close included
    EXPECT_TRUE(waitForLogEntries(0));
}

// Bytes that a terminal would take as commands become "?"; text, CP437 bytes and UTF-8 stay.
TEST(LogText, ControlBytesBecomeQuestionMarks) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "ERROR!  Server: -ERR no", "ERROR!  Server: -ERR no"},
        {"C0 and DEL", std::string("a\x00" "b\x1b" "[2Jc\x07\x7f\r\n", 12), "a?b?[2Jc????"},
        {"lone C1 bytes", "\x80\x9b" "2J\x9d" "0;title\x9c", "??2J?0;title?"},
        {"C1 as UTF-8", "\xc2\x80x\xc2\x9b" "2J\xc2\x9f", "?x?2J?"},
        {"U+00A0 and up stay", "\xc2\xa0\xc3\xa9t\xc3\xa9", "\xc2\xa0\xc3\xa9t\xc3\xa9"},
        {"continuation bytes 80-9F inside UTF-8", "\xe2\x82\xac \xe2\x80\x9c \xf0\x9f\x98\x80",
         "\xe2\x82\xac \xe2\x80\x9c \xf0\x9f\x98\x80"},
        {"cut sequence", "\xe2\x82", "\xe2?"},
        {"overlong form", "\xe0\x82\x9b", "\xe0??"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0?"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
        {"CP437 text stays", "\xb0\xb1\xdb caf\xe9", "\xb0\xb1\xdb caf\xe9"},
        {"lead byte then C1", "\xc3\x9b", "\xc3\x9b"},
        {"lead byte then ASCII", "\xc3x\x85", "\xc3x?"},
    };
    for (const auto& c : cases) EXPECT_EQ(logText(c.in), c.out) << c.name;
}

// Every entry goes through it: the stamp, the message and the header.
TEST_F(LogTest, EntriesReachTheFileAsText) {
    openLog(ShortText(path), "Head\x9b" "er");
    writeLog("1-5-1999[9:05 Am]\x07 ", "ERROR!  Server: -ERR \x9d" "0;owned\x07\xc2\x9c caf\xc3\xa9");
    settle();
    EXPECT_EQ(contents(), "Head?er\r\n1-5-1999[9:05 Am]? ERROR!  Server: -ERR ?0;owned?? caf\xc3\xa9\r\n");
}

} // namespace
} // namespace quillbox
