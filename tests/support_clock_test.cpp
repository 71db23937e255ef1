#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>

#include "support/clock.h"

namespace quillbox {
namespace {

struct TimeCase {
    int hour;
    int minute;
    const char* text;
};

TEST(TimeText, TwelveHourClockInBrackets) {
    const TimeCase cases[] = {
        {0, 0, "[12:00 Am]"},  {0, 30, "[12:30 Am]"}, {9, 5, "[9:05 Am]"},
        {11, 59, "[11:59 Am]"}, {12, 0, "[12:00 Pm]"}, {12, 15, "[12:15 Pm]"},
        {13, 7, "[1:07 Pm]"},  {23, 59, "[11:59 Pm]"}, {10, 10, "[10:10 Am]"},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        EXPECT_EQ(timeTextFor(c.hour, c.minute), c.text);
    }
}

TEST(DateText, MonthDayYearWithoutLeadingZeros) {
    EXPECT_EQ(dateTextFor(1999, 1, 5), "1-5-1999");
    EXPECT_EQ(dateTextFor(1998, 10, 15), "10-15-1998");
    EXPECT_EQ(dateTextFor(2024, 12, 31), "12-31-2024");
}

TEST(LogStamp, IsDateThenTimeThenOneSpace) {
    const std::string stamp = logStamp().str();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{1,2}-\d{1,2}-\d{4,}\[\d{1,2}:\d\d [AP]m\] )")))
        << stamp;
}

TEST(TimeLimit, ZeroLimitWaitsForTheClockToMove) {
    std::int32_t start = secondsNow();
    // Start exactly on a second boundary, so the first check sees no elapsed time.
    while (secondsNow() == start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    start = secondsNow();
    EXPECT_FALSE(timeLimitPassed(0, start));
    EXPECT_FALSE(timeLimitPassed(1, start));
    while (secondsNow() == start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(timeLimitPassed(0, start));
    EXPECT_TRUE(timeLimitPassed(1, start));
    EXPECT_FALSE(timeLimitPassed(60, start));
}

TEST(TimeLimit, ComparesElapsedSecondsWithTheLimit) {
    const std::int32_t now = secondsNow();
    EXPECT_TRUE(timeLimitPassed(-5, now - 2));
    EXPECT_TRUE(timeLimitPassed(5, now - 10));
    EXPECT_FALSE(timeLimitPassed(5, now + 3)); // a start in the future has negative elapsed
}

} // namespace
} // namespace quillbox
