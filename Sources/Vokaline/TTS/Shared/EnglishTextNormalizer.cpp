/*
 * Rewrites numerals in English text as words by running five regular expressions in a fixed order,
 * each over the previous output. Each match's capture groups go to a spell function that builds
 * say-as content, asks SayAsInterpreter for its words and turns hyphens into spaces. A spell
 * function returns none when parsing fails or any digit survives, and the match then keeps its
 * digits. The zero-led rule runs before the cardinal rule, which would otherwise also match "007".
 */
#include "Vokaline/TTS/Shared/EnglishTextNormalizer.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/TTS/SSML/SayAsInterpreter.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vokaline::EnglishTextNormalizer {

namespace {

using Groups = std::vector<std::string>;

// No rule starts right after an ASCII letter, a digit, ".", "," or ":"; the
// plain runs do not end before a letter or digit, nor before ".", "," or ":"
// followed by a digit.
const RegularExpression& meridiemTimeRegex() {
    // Group 1 is the hour 1–12, group 2 the minutes 00–59 and group 3 the letter a or p. It
    // accepts "pm", "p.m", "p.m." and "PM", with or without a space, so "3:30p.m." gives "3",
    // "30", "p".
    static const RegularExpression regex(
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))");
    return regex;
}

const RegularExpression& decimalRegex() {
    // The lookarounds reject dotted runs: in "1.2.3" the lookahead fails at ".3", and a match
    // starting at "2" fails the lookbehind.
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const RegularExpression& ordinalRegex() {
    // The suffix is matched in lower case only, and whether it agrees with the number is checked
    // in spellOrdinal.
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))");
    return regex;
}

const RegularExpression& leadingZeroRegex() {
    // Needs a "0" followed by at least one digit, so a lone "0" is left for the cardinal rule.
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

const RegularExpression& cardinalRegex() {
    static const RegularExpression regex(R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))");
    return regex;
}

bool containsDigit(std::string_view text) {
    // Checks every scalar the platform calls numeric, not only ASCII digits, so words that still
    // hold any kind of digit fall back.
    for (const std::string_view character : platform::splitIntoCharacters(text))
        if (platform::isNumeric(platform::firstScalar(character))) return true;
    return false;
}

std::string hyphensToSpaces(std::string text) {
    std::replace(text.begin(), text.end(), '-', ' ');
    return text;
}

// The say-as words with hyphens turned to spaces, or none when a digit is left.
std::optional<std::string> spelled(const std::string& content, std::string_view interpretAs) {
    std::string words = hyphensToSpaces(SayAsInterpreter::interpret(content, interpretAs));
    if (containsDigit(words)) return std::nullopt;
    return words;
}

std::optional<std::string> spellMeridiemTime(const Groups& groups) {
    // Rebuilds "H:MM" for the "time" interpretation, for example "3" and "30" give "3:30".
    const auto clock = spelled(groups[1] + ":" + groups[2], "time");
    if (!clock) return std::nullopt;
    // groups[3] is the single meridiem letter, a or p in either case.
    const bool afternoon = platform::lowercasedLocaleIndependent(groups[3]) == "p";
    return *clock + (afternoon ? " p m" : " a m");
}

std::optional<std::string> spellDecimal(const Groups& groups) {
    // The integer part is read as a whole number and the fraction digit by digit: "3.14" gives
    // "three point one four".
    const auto integer = spelled(groups[1], "cardinal");
    if (!integer) return std::nullopt;
    const auto fraction = spelled(groups[2], "digits");
    if (!fraction) return std::nullopt;
    return *integer + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const Groups& groups) {
    const auto number = parseDecimalInteger(groups[1]);
    if (!number) return std::nullopt;
    // Teens take "th": for 112, lastTwo is 12, so "th" is expected; for 21, last is 1, so "st".
    // "21th" gives none and stays in digits.
    const std::int64_t lastTwo = *number % 100;
    const std::int64_t last = *number % 10;
    std::string expected = "th";
    if (lastTwo != 11 && lastTwo != 12 && lastTwo != 13) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    if (platform::lowercasedLocaleIndependent(groups[2]) != expected) return std::nullopt;
    return spelled(groups[1], "ordinal");
}

std::optional<std::string> spellLeadingZeros(const Groups& groups) { return spelled(groups[1], "digits"); }

std::optional<std::string> spellCardinal(const Groups& groups) { return spelled(groups[1], "cardinal"); }

}  // namespace

std::string normalize(std::string_view text) {
    // Every rule needs an ASCII digit.
    if (text.find_first_of("0123456789") == std::string_view::npos) return platform::wellFormedUTF8(text);
    // Times go first, because the decimal and cardinal patterns reject text touching ":" and would
    // leave "3:30" in digits.
    std::string result = meridiemTimeRegex().replacingMatches(text, spellMeridiemTime);
    result = decimalRegex().replacingMatches(result, spellDecimal);
    result = ordinalRegex().replacingMatches(result, spellOrdinal);
    result = leadingZeroRegex().replacingMatches(result, spellLeadingZeros);
    return cardinalRegex().replacingMatches(result, spellCardinal);
}

}  // namespace vokaline::EnglishTextNormalizer
