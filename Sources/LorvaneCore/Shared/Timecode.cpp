/*
 * Turns second counts and byte counts into display text with snprintf into fixed buffers. Both
 * timecode formatters first pass the value through countableSeconds, so bad or huge input prints
 * as a zero timecode instead of overflowing the integer conversion. The reading format rounds to
 * whole seconds, while the subtitle format keeps milliseconds. The byte formatter picks the unit,
 * trims the fraction and swaps in the language's decimal sign.
 */
#include "LorvaneCore/Shared/Timecode.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace lorvane {

namespace {

// Negative, infinite and not-a-number inputs count as 0, and so does a value
// too large to count in whole seconds (it would not fit the integer below).
double countableSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 0x1p63) return 0;
    return seconds;
}

}  // namespace

std::string formatTimecode(double seconds) {
    seconds = countableSeconds(seconds);
    // Halves round away from zero, e.g. 59.5 becomes 60, which prints as 1:00 rather than 0:60.
    const auto total = static_cast<long long>(std::round(seconds));
    char buffer[48];
    // Example: 3725 s is at least 3600, so it prints 1:02:05; minutes are zero-padded only in the
    // hour form.
    if (total < 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
    return buffer;
}

std::string formatSubtitleTimecode(double seconds, std::string_view separator) {
    seconds = countableSeconds(seconds);
    auto whole = static_cast<long long>(std::trunc(seconds));
    // Milliseconds come from what truncation left, e.g. 1.9996 gives whole 1 and round(999.6) =
    // 1000, which the carry below turns into 2 s and 000.
    auto millis = static_cast<long long>(std::round((seconds - static_cast<double>(whole)) * 1000));
    if (millis >= 1000) {
        whole += 1;
        millis = 0;
    }
    char head[48];
    // Hours are padded to two digits but not capped, so 100 hours prints as 100:00:00.
    std::snprintf(head, sizeof head, "%02lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
    char tail[24];
    std::snprintf(tail, sizeof tail, "%03lld", millis);
    return std::string(head) + std::string(separator) + tail;
}

namespace {

// Megabytes below 1000 MB, else gigabytes (decimal units), with the fraction's
// trailing zeros dropped ("460.0" → "460", "2.50" → "2.5").
std::string byteCountText(uint64_t bytes, char separator, std::string_view megabyte, std::string_view gigabyte) {
    // Decimal units: a megabyte here is 1e6 bytes, not 2^20.
    const double megabytes = static_cast<double>(bytes) / 1e6;
    char buffer[48];
    if (megabytes < 1000)
        std::snprintf(buffer, sizeof buffer, "%.1f", megabytes);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f", megabytes / 1000);
    std::string text = buffer;
    // Example: 999,960,000 bytes is 999.96 MB, still below 1000, but %.1f rounds it to "1000.0",
    // and trimming leaves "1000 MB".
    if (const auto point = text.find('.'); point != std::string::npos) {
        auto end = text.size();
        while (end > point + 1 && text[end - 1] == '0') --end;
        if (end == point + 1) end = point;
        text.erase(end);
        if (end > point) text[point] = separator;
    }
    return text + " " + std::string(megabytes < 1000 ? megabyte : gigabyte);
}

}  // namespace

std::string formattedByteCount(uint64_t bytes, InterfaceLanguage language) {
    // Any language other than English gets the Russian units and the comma.
    if (language == InterfaceLanguage::english) return byteCountText(bytes, '.', "MB", "GB");
    return byteCountText(bytes, ',', "МБ", "ГБ");
}

}  // namespace lorvane
