/*
 * Spells a signed 64-bit integer in English words. `spellOut` splits off the sign and
 * `magnitudeWords` breaks the magnitude into groups of three digits, from low to high. Each
 * non-zero group is spoken by `groupWords` and followed by its scale name. The scale table stops
 * at quadrillion, so a magnitude of 10^18 or more is written as grouped digits instead.
 */
#include "Vokaline/TTS/SSML/SpellOutFormatter.h"

#include <array>

namespace vokaline::SpellOutFormatter {

namespace {

constexpr std::array<const char*, 20> smallNumbers = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Entries 0 and 1 are empty because numbers below 20 come from `smallNumbers`.
constexpr std::array<const char*, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                              "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<const char*, 6> scales = {"", "thousand", "million", "billion", "trillion", "quadrillion"};
// The first magnitude that needs a seventh group, which `scales` has no name for.
constexpr std::uint64_t firstUnspelled = 1'000'000'000'000'000'000ull;  // 10^18

// 1 … 999.
std::string groupWords(unsigned group) {
    std::string words;
    if (group >= 100) {
        // 305 gives "three hundred" here and then "three hundred five".
        words = std::string(smallNumbers[group / 100]) + " hundred";
        group %= 100;
        if (group == 0) return words;
        words += ' ';
    }
    if (group < 20) return words + smallNumbers[group];
    words += tens[group / 10];
    // 42 gives "forty-two"; 40 stays "forty".
    if (group % 10 != 0) words += std::string("-") + smallNumbers[group % 10];
    return words;
}

std::string groupedDigits(std::uint64_t magnitude) {
    std::string digits = std::to_string(magnitude);
    // Commas go in from the right: for "1234567", position 4 gives "1234,567" and then position 1
    // gives "1,234,567". The `position > 0` test keeps a comma off the front.
    for (auto position = static_cast<std::ptrdiff_t>(digits.size()) - 3; position > 0; position -= 3)
        digits.insert(static_cast<size_t>(position), ",");
    return digits;
}

std::string magnitudeWords(std::uint64_t magnitude) {
    if (magnitude >= firstUnspelled) return groupedDigits(magnitude);
    if (magnitude == 0) return smallNumbers[0];
    std::array<unsigned, scales.size()> groups{};
    // Six groups, lowest first; a magnitude below 10^18 leaves nothing over after the last one.
    for (auto& group : groups) {
        group = static_cast<unsigned>(magnitude % 1000);
        magnitude /= 1000;
    }
    std::string words;
    // For 1,200,007 the groups are 7, 200 and 1, which gives "one million two hundred thousand
    // seven".
    for (size_t scale = groups.size(); scale-- > 0;) {
        if (groups[scale] == 0) continue;
        if (!words.empty()) words += ' ';
        words += groupWords(groups[scale]);
        if (scale > 0) words += std::string(" ") + scales[scale];
    }
    return words;
}

}  // namespace

std::string spellOut(std::int64_t number) {
    if (number >= 0) return magnitudeWords(static_cast<std::uint64_t>(number));
    // The magnitude of INT64_MIN does not fit a signed integer; it does an unsigned one.
    return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(number));
}

}  // namespace vokaline::SpellOutFormatter
