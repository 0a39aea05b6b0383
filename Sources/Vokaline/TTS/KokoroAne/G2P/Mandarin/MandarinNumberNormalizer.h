#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Arabic numerals in Mandarin text as Chinese numerals: dates, clock times,
// currency amounts, percentages, fractions, decimals and integers, by fourteen
// rules applied in that order. Stateless; safe from several threads at once.
namespace vokaline::MandarinNumberNormalizer {

// The text with its numbers rewritten; text without digits comes back as it
// was. A run of digits too long for 64 bits stays as written. Never fails.
std::string normalize(std::string_view text);

// n ≥ 0 in Chinese numerals (2024 → 二千零二十四, 100010 → 十万零一十); from 10^16
// on, digit by digit. Throws std::invalid_argument for a negative n.
std::string cardinal(std::int64_t n);
// "3.14" → 三点一四, "1.00" → 一: the integer part as a cardinal (digit by
// digit when it does not fit 64 bits), the fraction digit by digit without
// its trailing zeros.
std::string decimal(std::string_view text);
// Each character whose numeric value is a whole number 0–9 (full-width and
// other scripts' digits too) as its digit word; others are dropped.
std::string digitString(std::string_view text);

}  // namespace vokaline::MandarinNumberNormalizer
