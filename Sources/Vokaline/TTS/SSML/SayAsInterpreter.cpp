/*
 * Turns the inner text of a say-as element into English words. `interpret` lower-cases and trims
 * the interpret-as key, repairs the UTF-8 of the content, trims it, and hands it to one reader per
 * key. Number words come from `spellOut`; ordinals come from `ordinalWord`, which uses a table for
 * 1 … 19 and rewrites the last word of the cardinal for every other number. Each reader gives back
 * the trimmed text when it finds nothing it can read. The regular expressions are function-local
 * statics, built on first use and shared by every later call.
 */
#include "Vokaline/TTS/SSML/SayAsInterpreter.h"

#include "Platform/TextJoining.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/SSML/SpellOutFormatter.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vokaline::SayAsInterpreter {

namespace {

using SpellOutFormatter::spellOut;

// Entry 0 is empty so that a number indexes its own word; `ordinalWord` reads only entries 1 … 19.
constexpr std::array<const char*, 20> ordinalWords = {
    "",           "first",     "second",    "third",       "fourth",     "fifth",     "sixth",
    "seventh",    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
// Indexed by the value of an ASCII digit, so '7' - '0' gives "seven".
constexpr std::array<const char*, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                    "five", "six", "seven", "eight", "nine"};
// Entry 0 is empty so that a month number indexes its name; `formatDate` rejects 0 before the
// lookup.
constexpr std::array<const char*, 13> monthNames = {"",        "January",  "February", "March",  "April",
                                                    "May",     "June",     "July",     "August", "September",
                                                    "October", "November", "December"};

// Each run of digits becomes one date component, so "12/25/1999" gives 12, 25 and 1999.
const RegularExpression& digitPattern() {
    static const RegularExpression pattern(R"(\d+)");
    return pattern;
}

// A number followed by an apostrophe counts as minutes, so "3'15"" gives 3.
const RegularExpression& minutePattern() {
    static const RegularExpression pattern(R"((\d+)')");
    return pattern;
}

// A number followed by a double quote counts as seconds, so "3'15"" gives 15.
const RegularExpression& secondPattern() {
    static const RegularExpression pattern(R"((\d+)\")");
    return pattern;
}

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

std::string wordsJoined(const std::vector<std::string>& words) { return platform::joinedText(words, " "); }

// The characters whose first scalar has a numeric type, and those `alsoKept` lets through.
std::string keepingNumeric(std::string_view text, std::string_view alsoKept = {}) {
    std::string kept;
    // `alsoKept` is compared with a whole character, so "-" survives only as a character on its
    // own: "-1,234" with "-" kept becomes "-1234".
    for (const std::string_view character : platform::splitIntoCharacters(text))
        if (platform::isNumeric(platform::firstScalar(character)) || (!alsoKept.empty() && character == alsoKept))
            kept += character;
    return kept;
}

// Rewrites only the end of the cardinal words, so "one hundred twenty-one" becomes "one hundred
// twenty-first".
std::string addOrdinalSuffix(std::string words, std::int64_t number) {
    const std::int64_t lastTwo = number % 100;
    // The teens need their own table because "twelve" does not end in "two": 112, "one hundred
    // twelve", becomes "one hundred twelfth" and not "twelveth".
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        static constexpr std::array<std::pair<const char*, const char*>, 3> teens = {
            {{"eleven", "eleventh"}, {"twelve", "twelfth"}, {"thirteen", "thirteenth"}}};
        const auto& [cardinal, ordinal] = teens[static_cast<size_t>(lastTwo - 11)];
        if (endsWith(words, cardinal))
            return words.substr(0, words.size() - std::string_view(cardinal).size()) + ordinal;
    } else {
        // Entries 4, 6 and 7 are empty because their ordinals add a plain "th" (fourth, sixth,
        // seventh); entry 0 is handled by the "y" rule.
        static constexpr std::array<std::pair<const char*, const char*>, 10> units = {{{"", ""},
                                                                                       {"one", "first"},
                                                                                       {"two", "second"},
                                                                                       {"three", "third"},
                                                                                       {"", ""},
                                                                                       {"five", "fifth"},
                                                                                       {"", ""},
                                                                                       {"", ""},
                                                                                       {"eight", "eighth"},
                                                                                       {"nine", "ninth"}}};
        const std::int64_t last = number % 10;
        // A tens word ends in "y", so 20 becomes "twentieth". "One hundred" has no "y" and falls
        // through to "one hundredth".
        if (last == 0 && endsWith(words, "y")) return words.substr(0, words.size() - 1) + "ieth";
        if (last > 0) {
            const auto& [cardinal, ordinal] = units[static_cast<size_t>(last)];
            // 38, "thirty-eight", becomes "thirty-eighth"; the empty entries skip this and take
            // the plain suffix.
            if (*cardinal != '\0' && endsWith(words, cardinal))
                return words.substr(0, words.size() - std::string_view(cardinal).size()) + ordinal;
        }
    }
    return words + "th";
}

std::string ordinalWord(std::int64_t number) {
    // Zero and negative numbers go through the suffix rules, so 0 becomes "zeroth".
    if (number >= 1 && number <= 19) return ordinalWords[static_cast<size_t>(number)];
    return addOrdinalSuffix(spellOut(number), number);
}

std::string interpretCharacters(std::string_view text) {
    // Puts a single space between grapheme characters, so "AB1" becomes "A B 1".
    std::string spaced;
    for (const std::string_view character : platform::splitIntoCharacters(text)) {
        if (!spaced.empty()) spaced += ' ';
        spaced += character;
    }
    return spaced;
}

std::string interpretCardinal(std::string_view text) {
    // Keeping "-" keeps the sign: "-1,234" reads as -1234 and becomes "minus one thousand two
    // hundred thirty-four".
    const auto number = parseDecimalInteger(keepingNumeric(text, "-"));
    return number ? spellOut(*number) : std::string(text);
}

std::string interpretOrdinal(std::string_view text) {
    // Letters and signs are dropped, so "3rd" reads as 3 and becomes "third".
    const auto number = parseDecimalInteger(keepingNumeric(text));
    return number ? ordinalWord(*number) : std::string(text);
}

std::string interpretDigits(std::string_view text) {
    std::vector<std::string> words;
    // Only single-byte ASCII digits are spoken and everything else is dropped, so "4a2" becomes
    // "four two"; text with no such digit gives an empty string.
    for (const std::string_view character : platform::splitIntoCharacters(text))
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9')
            words.emplace_back(digitWords[static_cast<size_t>(character[0] - '0')]);
    return wordsJoined(words);
}

// Numeric characters outside ASCII pass the filter but are then dropped by `interpretDigits`.
std::string interpretTelephone(std::string_view text) { return interpretDigits(keepingNumeric(text)); }

// 1999 gives "nineteen ninety-nine", 1900 "nineteen hundred", 2000 "two thousand", 2005 "two
// thousand five", 1905 "nineteen oh five" and 2010 "twenty ten"; years outside 1000 … 9999 read as
// cardinals.
std::string interpretYear(std::int64_t year) {
    if (year < 1000 || year > 9999) return spellOut(year);
    const std::int64_t hundreds = year / 100;
    const std::int64_t rest = year % 100;
    if (rest == 0) return year == 2000 ? "two thousand" : spellOut(hundreds) + " hundred";
    if (year >= 2001 && year <= 2009) return "two thousand " + spellOut(rest);
    if (rest >= 10) return spellOut(hundreds) + " " + spellOut(rest);
    return spellOut(hundreds) + " oh " + spellOut(rest);
}

// Empty when there are too few components or the month is not 1 … 12.
std::string formatDate(const std::vector<std::int64_t>& components, const std::string& format) {
    struct Order {
        const char* format;
        std::vector<char> fields;  // 'm', 'd' and 'y' in their spoken order
    };
    // The format must equal one entry exactly; the caller has already lower-cased it.
    static const std::array<Order, 8> orders = {{{"mdy", {'m', 'd', 'y'}},
                                                 {"dmy", {'d', 'm', 'y'}},
                                                 {"ymd", {'y', 'm', 'd'}},
                                                 {"md", {'m', 'd'}},
                                                 {"dm", {'d', 'm'}},
                                                 {"y", {'y'}},
                                                 {"m", {'m'}},
                                                 {"d", {'d'}}}};
    const Order* order = &orders[0];  // any other format reads as "mdy"
    for (const Order& each : orders)
        if (format == each.format) order = &each;
    // Components beyond what the order needs are ignored, so "12/25/1999 10" read as mdy uses the
    // first three.
    if (components.size() < order->fields.size()) return {};
    std::vector<std::string> words;
    for (size_t index = 0; index < order->fields.size(); ++index) {
        // Components are taken in text order and the format gives each position its meaning: under
        // "dmy" the first number is the day.
        const std::int64_t value = components[index];
        switch (order->fields[index]) {
            case 'm':
                if (value < 1 || value > 12) return {};
                words.emplace_back(monthNames[static_cast<size_t>(value)]);
                break;
            // The day is not range-checked; any value goes to `ordinalWord`.
            case 'd': words.push_back(ordinalWord(value)); break;
            default: words.push_back(interpretYear(value)); break;
        }
    }
    return wordsJoined(words);
}

// With the default order, "12/25/1999" becomes "December twenty-fifth nineteen ninety-nine".
std::string interpretDate(std::string_view text, const std::optional<std::string>& format) {
    std::vector<std::int64_t> components;
    for (const RegularExpression::Match& match : digitPattern().matches(text))
        if (const auto number = parseDecimalInteger(match.groups[0])) components.push_back(*number);
    if (components.empty()) return std::string(text);
    const std::string words =
        formatDate(components, format ? platform::lowercasedLocaleIndependent(*format) : std::string("mdy"));
    return words.empty() ? std::string(text) : words;
}

// Gives 0 when there is no match or the number does not parse; `interpretDuration` treats 0 as
// missing.
std::int64_t firstCapturedNumber(const RegularExpression& pattern, std::string_view text) {
    const auto match = pattern.firstMatch(text);
    if (!match) return 0;
    return parseDecimalInteger(match->groups[1]).value_or(0);
}

std::string interpretDuration(std::string_view text) {
    const std::int64_t minutes = firstCapturedNumber(minutePattern(), text);
    const std::int64_t seconds = firstCapturedNumber(secondPattern(), text);
    std::vector<std::string> parts;
    // Zero parts are left out: 1'30" becomes "one minute thirty seconds", and 0'0" gives the text
    // back.
    if (minutes >= 1) parts.push_back(spellOut(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(spellOut(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(text) : wordsJoined(parts);
}

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    // With `<=`, the piece after the last separator is taken as well; repeated or trailing
    // separators add no empty piece, so "1::2" gives "1" and "2".
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// "7:05" gives "seven oh five" and "7:00" gives "seven o'clock". Any third number is ignored, and
// the hours are not range-checked.
std::string interpretClockTime(std::string_view text) {
    std::vector<std::int64_t> numbers;
    for (const std::string_view piece : nonEmptyPieces(text, ':'))
        if (const auto number = parseDecimalInteger(trimmingSpacesAndTabs(piece))) numbers.push_back(*number);
    if (numbers.size() < 2) return std::string(text);
    const std::int64_t hours = numbers[0];
    const std::int64_t minutes = numbers[1];
    if (minutes == 0) return spellOut(hours) + " o'clock";
    if (minutes >= 1 && minutes <= 9) return spellOut(hours) + " oh " + spellOut(minutes);
    return spellOut(hours) + " " + spellOut(minutes);
}

std::string interpretTime(std::string_view text) {
    // Duration marks are checked before the colon, so text with both reads as a duration.
    if (text.find_first_of("'\"") != std::string_view::npos) return interpretDuration(text);
    if (text.find(':') != std::string_view::npos) return interpretClockTime(text);
    return std::string(text);
}

// 1/2 gives "one half", 3/4 "three quarters", 1/3 "one third" and 5/8 "five eighths".
std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? "one half" : spellOut(numerator) + " halves";
    if (denominator == 4) return numerator == 1 ? "one quarter" : spellOut(numerator) + " quarters";
    if (numerator == 1) return spellOut(1) + " " + ordinalWord(denominator);
    return spellOut(numerator) + " " + ordinalWord(denominator) + "s";
}

// Needs exactly two non-empty pieces and a denominator of at least 1, so "1/2/3", "/4" and "3/0"
// are rejected.
std::optional<std::string> parseFractionPart(std::string_view text) {
    const std::vector<std::string_view> pieces = nonEmptyPieces(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = parseDecimalInteger(trimmingSpacesAndTabs(pieces[0]));
    const auto denominator = parseDecimalInteger(trimmingSpacesAndTabs(pieces[1]));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

// A "+" counts as a space, so "1+1/2" and "1 1/2" both become "one and one half".
std::string interpretFraction(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '+') c = ' ';
    const std::vector<std::string_view> pieces = nonEmptyPieces(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseDecimalInteger(pieces[0]);
        if (whole) {
            if (const auto fraction = parseFractionPart(pieces[1])) return spellOut(*whole) + " and " + *fraction;
        }
    }
    // When the mixed-number form fails, the whole text is tried as a plain fraction, and the
    // trimmed text is the last fallback.
    return parseFractionPart(text).value_or(std::string(text));
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string>& format) {
    // Trimming comes after lower-casing, so " Date " matches "date".
    const std::string key(trimmingSpacesAndTabs(platform::lowercasedLocaleIndependent(interpretAs)));
    const std::string readable = platform::wellFormedUTF8(content);
    // `text` views `readable`, which lives to the end of the call; every reader returns a new
    // string, so nothing refers to it afterwards.
    const std::string_view text = trimmingSpacesAndTabs(readable);
    if (key == "characters" || key == "spell-out") return interpretCharacters(text);
    if (key == "cardinal" || key == "number") return interpretCardinal(text);
    if (key == "ordinal") return interpretOrdinal(text);
    if (key == "digits") return interpretDigits(text);
    if (key == "date") return interpretDate(text, format);
    if (key == "time") return interpretTime(text);
    if (key == "telephone") return interpretTelephone(text);
    if (key == "fraction") return interpretFraction(text);
    // Unknown keys get the repaired content back untrimmed.
    return readable;
}

}  // namespace vokaline::SayAsInterpreter
