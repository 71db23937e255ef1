#include <gtest/gtest.h>

#include "mailbox/capture_files.h"

namespace quillbox {
namespace {

TEST(CaptureFileName, AcceptsMessageNumbersWithEitherSuffixInAnyCase) {
    for (const char* name : {"1.tmp", "12.siz", "3.TMP", "7.Siz", "2147483647.tmp"})
        EXPECT_TRUE(isCaptureFileName(name)) << name;
}

TEST(CaptureFileName, RejectsEverythingElse) {
    for (const char* name : {"", ".tmp", "0.tmp", "01.tmp", "-1.tmp", "+1.tmp", " 1.tmp", "2147483648.tmp",
                             "99999999999.siz", "1.tmpx", "1.tm", "1.txt", "a.tmp", "1a.tmp", "1.tmp.tmp",
                             "1", "todel.dat", "1..tmp"})
        EXPECT_FALSE(isCaptureFileName(name)) << name;
}

} // namespace
} // namespace quillbox
