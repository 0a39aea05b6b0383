#pragma once

#include "Platform/Date.h"

#include <string>
#include <string_view>

// Dates as text in the user's local time zone (read from TZ afresh on every
// call), with the month names and patterns of a given locale ("ru_RU", "en_US").
namespace lorvane {

// A fixed pattern ("d MMMM yyyy" gives "1 марта 2025" in ru_RU).
std::string formatLocalDate(platform::Date date, const char* locale, std::string_view pattern);

// The locale's own pattern for a skeleton ("dMMMMyyyy" gives "March 1, 2025" in en_US).
std::string formatLocalDateFromSkeleton(platform::Date date, const char* locale, std::string_view skeleton);

// A day of the local (Gregorian) calendar.
struct LocalDay {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    friend bool operator==(const LocalDay&, const LocalDay&) = default;
};

// The local day the date falls on, moved by `offsetDays` calendar days (so -1
// is the day before, whatever the length of that day in the local time zone).
LocalDay localDay(platform::Date date, int offsetDays = 0);

}  // namespace lorvane
