/*
 * Converts between millisecond UTC time points and the store's fixed-width date text using
 * std::chrono calendar types. parse checks the layout, the digits and the ranges before it builds
 * the time point.
 */
#include "NetworkFilter/Daemon/StoreDate.h"

#include <cstdio>

namespace halvora {
namespace {

// The value of `count` ASCII digits at text[at...]; -1 when any is not a digit.
int digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::string StoreDate::format(Time time)
{
    using namespace std::chrono;
    // floor rounds down rather than toward zero, so a time before 1970 still falls on its own
    // calendar day with a non-negative time of day. E.g. -500 ms gives day 1969-12-31 and clock
    // 23:59:59.500.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    // Month and day are unsigned in chrono, hence %02u. The subseconds of a millisecond duration
    // are whole milliseconds, so %03d gives .SSS.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<StoreDate::Time> StoreDate::parse(std::string_view text)
{
    using namespace std::chrono;
    // Checking the length first also keeps every digits() read below inside the 23 characters.
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != '.') {
        return std::nullopt;
    }
    const int yearValue = digits(text, 0, 4);
    const int monthValue = digits(text, 5, 2);
    const int dayValue = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    const int millisecond = digits(text, 20, 3);
    if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || millisecond < 0) {
        return std::nullopt;
    }
    const year_month_day date { year(yearValue), month(static_cast<unsigned>(monthValue)),
        day(static_cast<unsigned>(dayValue)) };
    // ok() rejects dates the digit checks let through; e.g. 2023-02-29 fails while 2024-02-29
    // passes, and month 13 fails.
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millisecond);
}

} // namespace halvora
