/*
 * Converts between Date and UTC ISO 8601 text. formatISO8601 cuts the date to whole seconds and
 * splits it into a calendar day and a time of day. parseISO8601 moves one cursor through
 * fixed-width fields, then an optional fraction, then "Z" or a numeric offset. It checks the
 * fields and moves the result to UTC, then refuses or clamps a date outside the clock's range
 * before converting it.
 */
#include "Platform/Date.h"

#include <cctype>
#include <cstdio>

namespace platform {

std::string formatISO8601(Date date) {
    using namespace std::chrono;
    // floor, not truncation: half a second before 1970 formats as 1969-12-31T23:59:59, not as
    // 1970-01-01T00:00:00.
    const auto seconds = floor<std::chrono::seconds>(date);
    // Flooring to days keeps the time of day in [0, 86400) seconds, even for dates before 1970.
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day ymd{days};
    const hh_mm_ss<std::chrono::seconds> time{seconds - days};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buffer;
}

namespace {

// Needs exactly `digits` decimal digits. On failure the cursor does not move, though `value` may
// hold a partial number.
bool readNumber(std::string_view text, size_t& position, size_t digits, int& value) {
    if (position + digits > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[position + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    position += digits;
    return true;
}

bool expect(std::string_view text, size_t& position, char c) {
    if (position >= text.size() || text[position] != c) return false;
    ++position;
    return true;
}

}  // namespace

std::optional<Date> parseISO8601(std::string_view text, DateBeyondRange beyondRange) {
    using namespace std::chrono;
    size_t p = 0;
    int year, month, day, hour, minute, second;
    if (!readNumber(text, p, 4, year) || !expect(text, p, '-') || !readNumber(text, p, 2, month) ||
        !expect(text, p, '-') || !readNumber(text, p, 2, day) || !expect(text, p, 'T') ||
        !readNumber(text, p, 2, hour) || !expect(text, p, ':') || !readNumber(text, p, 2, minute) ||
        !expect(text, p, ':') || !readNumber(text, p, 2, second))
        return std::nullopt;
    double fraction = 0;
    // Any number of fraction digits is accepted, but at least one is required, so "…:00.Z" is
    // refused.
    if (p < text.size() && text[p] == '.') {
        ++p;
        double scale = 0.1;
        const size_t start = p;
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
            fraction += (text[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (p < text.size() && text[p] == 'Z') {
        ++p;
    } else if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        const int sign = text[p] == '-' ? -1 : 1;
        ++p;
        int offsetHours, offsetMinutes;
        if (!readNumber(text, p, 2, offsetHours)) return std::nullopt;
        // The colon is optional, so "+0300" and "+03:00" both read as three hours.
        if (p < text.size() && text[p] == ':') ++p;
        if (!readNumber(text, p, 2, offsetMinutes)) return std::nullopt;
        // "-05:30" gives -19800. Subtracting the offset from the local time below gives UTC.
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    // Any trailing text after the offset makes the whole string malformed.
    if (p != text.size()) return std::nullopt;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // A second of 60 is accepted, and the arithmetic below carries it into the next minute.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto whole = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - seconds{offsetSeconds};
    // Whole seconds are exact in 64 bits for any four-digit year; the clock's
    // nanoseconds are not, so the range is checked before the conversion.
    const auto first = ceil<std::chrono::seconds>(Date::min());
    // One second below the floor of max, so that adding a fraction of under a second below still
    // fits in the clock.
    const auto last = floor<std::chrono::seconds>(Date::max()) - std::chrono::seconds{1};
    if (whole < first || whole > last) {
        if (beyondRange == DateBeyondRange::refused) return std::nullopt;
        // A clamped date is a whole second, and its fraction is dropped.
        return time_point_cast<system_clock::duration>(whole < first ? first : last);
    }
    return time_point_cast<system_clock::duration>(whole) +
           duration_cast<system_clock::duration>(duration<double>(fraction));
}

Date dateFromUnixSeconds(int64_t seconds) { return Date{std::chrono::seconds{seconds}}; }

}  // namespace platform
