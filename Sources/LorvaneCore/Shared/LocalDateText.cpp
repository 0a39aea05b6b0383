#include "LorvaneCore/Shared/LocalDateText.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <utility>

namespace lorvane {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

UDate icuDate(platform::Date date) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

std::string format(platform::Date date, const icu::Locale& locale, const icu::UnicodeString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    // ICU keeps the zone it saw first; the host zone is asked again so a changed TZ counts.
    formatter.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString text;
    formatter.format(icuDate(date), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// The locale's best pattern for a skeleton, or none when ICU has none. A
// pattern generator costs about half a millisecond to make, and a list of a
// hundred dates asks for the same pattern a hundred times, so each pattern is
// looked up once per process.
std::optional<icu::UnicodeString> bestPattern(const char* locale, std::string_view skeleton) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::optional<icu::UnicodeString>> patterns;
    std::pair<std::string, std::string> key(locale, skeleton);
    {
        std::lock_guard lock(mutex);
        if (auto found = patterns.find(key); found != patterns.end()) return found->second;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(locale), status));
    std::optional<icu::UnicodeString> pattern;
    if (U_SUCCESS(status)) {
        icu::UnicodeString best = generator->getBestPattern(unicode(skeleton), status);
        if (U_SUCCESS(status)) pattern = std::move(best);
    }
    std::lock_guard lock(mutex);
    return patterns.emplace(std::move(key), std::move(pattern)).first->second;
}

}  // namespace

std::string formatLocalDate(platform::Date date, const char* locale, std::string_view pattern) {
    return format(date, icu::Locale(locale), unicode(pattern));
}

std::string formatLocalDateFromSkeleton(platform::Date date, const char* locale, std::string_view skeleton) {
    const std::optional<icu::UnicodeString> pattern = bestPattern(locale, skeleton);
    return format(date, icu::Locale(locale), pattern ? *pattern : unicode(skeleton));
}

LocalDay localDay(platform::Date date, int offsetDays) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::detectHostTimeZone(), icu::Locale::getRoot(), status);
    calendar.setTime(icuDate(date), status);
    if (offsetDays != 0) calendar.add(UCAL_DATE, offsetDays, status);
    if (U_FAILURE(status)) return {};
    return {calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
            calendar.get(UCAL_DATE, status)};
}

}  // namespace lorvane
