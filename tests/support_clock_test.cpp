#include <gtest/gtest.h>

#include <regex>
#include <string>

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

} // namespace
} // namespace quillbox
