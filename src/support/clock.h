// Date and time texts for log stamps, and the monotonic millisecond clock behind every deadline.
#pragma once

#include <cstdint>

#include "support/short_text.h"

namespace quillbox {

// A date as month-day-year without leading zeros: 1-5-1999.
ShortText dateTextFor(int year, int month, int day);
// A time (hour 0-23) on the 12-hour clock in brackets: [9:05 Am], [12:00 Am] at midnight, [12:15 Pm].
ShortText timeTextFor(int hour, int minute);
// The log stamp: today's local date and time as above and one space, from one reading of the clock.
// A clock that cannot be read gives 0-0-0 and [12:00 Am] rather than failing.
ShortText logStamp();

// Milliseconds of a monotonic clock (since start-up); every deadline of the program is such a reading.
std::int64_t millisNow();

} // namespace quillbox
