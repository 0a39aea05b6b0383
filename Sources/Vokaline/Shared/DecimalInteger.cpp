#include "Vokaline/Shared/DecimalInteger.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace vokaline {

namespace {

// The "C" locale, made once and kept for the life of the process.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isLeadingBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<int64_t> parseDecimalInteger(std::string_view text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> parseWholeFloat(std::string_view text) {
    if (text.empty() || isLeadingBlank(text.front())) return std::nullopt;
    // Plain decimals take the quick path: from_chars rounds as strtof does.
    // Signs, hexadecimal, infinities, NaNs and results out of range go on to
    // the C library, which reads every form the same way in the "C" locale.
    float quick = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), quick);
    if (error == std::errc() && last == text.data() + text.size() && std::isfinite(quick)) return quick;
    const std::string terminated(text);  // an embedded NUL ends the conversion early and is refused below
    char* end = nullptr;
    const float value = strtof_l(terminated.c_str(), &end, cLocale());
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

}  // namespace vokaline
