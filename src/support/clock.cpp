#include "support/clock.h"

#include <chrono>
#include <cstdint>

#include "support/platform.h"
#include "support/text.h"

namespace quillbox {

namespace {

// The local date and time, read once so a stamp cannot mix two different minutes or days.
// An unreadable clock gives 0-0-0 and midnight rather than failing the caller.
struct LocalNow {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

LocalNow readLocalNow() {
    LocalNow now;
    platform::localDateTime(now.year, now.month, now.day, now.hour, now.minute);
    return now;
}

} // namespace

ShortText dateTextFor(int year, int month, int day) {
    return numberText(month) + "-" + numberText(day) + "-" + numberText(year);
}

ShortText timeTextFor(int hour, int minute) {
    const char* marker = hour < 12 ? " Am]" : " Pm]";
    int shown = hour % 12;
    if (shown == 0) shown = 12;
    ShortText result = "[" + numberText(shown) + ":";
    if (minute < 10) result += '0';
    return result + numberText(minute) + marker;
}

ShortText logStamp() {
    LocalNow now = readLocalNow();
    return dateTextFor(now.year, now.month, now.day) + timeTextFor(now.hour, now.minute) + " ";
}

std::int64_t millisNow() {
    // steady_clock counts from system start on both platforms (CLOCK_MONOTONIC, performance counter).
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace quillbox
