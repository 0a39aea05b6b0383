/*
 * Rewrites Arabic numerals in Mandarin text as Chinese numerals with an ordered list of
 * regular-expression rules. Each rule rewrites the whole output of the one before, so specific
 * forms (dates, clock times, currency, percentages, fractions) consume their digits before the
 * final decimal and integer rules. Years and fraction digits are read digit by digit through
 * digitString. Other numbers are built by cardinal from four-digit groups, with fourDigitChunk
 * inserting 零 for skipped places.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <array>
#include <stdexcept>
#include <unicode/uchar.h>
#include <vector>

namespace vokaline::MandarinNumberNormalizer {

namespace {

using Groups = std::vector<std::string>;

constexpr std::array<const char*, 10> digitWords = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<const char*, 4> groupUnits = {"", "万", "亿", "兆"};

// Writes 0–9999 without a group unit; 0 gives empty text. Examples: 1001 gives 一千零一, 2024 gives
// 二千零二十四. 10–19 drop the leading 一 only for the highest group: 12 gives 十二 there, but 一十二 after a
// higher group.
std::string fourDigitChunk(std::int64_t chunk, bool isHighest) {
    if (chunk == 0) return {};
    const auto thousands = chunk / 1000, hundreds = chunk / 100 % 10, tens = chunk / 10 % 10, ones = chunk % 10;
    std::string text;
    if (thousands > 0) text += std::string(digitWords[thousands]) + "千";
    // A zero hundreds place gets 零 only when a thousand precedes and a ten follows: 1010 gives
    // 一千零一十. When the tens place is also zero, the 零 comes from the tens branch instead.
    if (hundreds > 0)
        text += std::string(digitWords[hundreds]) + "百";
    else if (thousands > 0 && tens > 0)
        text += "零";
    if (tens > 0) {
        if (tens == 1 && thousands == 0 && hundreds == 0 && isHighest)
            text += "十";
        else
            text += std::string(digitWords[tens]) + "十";
    } else if ((thousands > 0 || hundreds > 0) && ones > 0) {
        text += "零";
    }
    if (ones > 0) text += digitWords[ones];
    return text;
}

// The text as a cardinal when it is a 64-bit integer, else as written.
std::string intToHanzi(const std::string& text) {
    const auto value = parseDecimalInteger(text);
    // A run too long for int64 fails to parse and is returned as the digits it was.
    if (!value || *value < 0) return text;
    return cardinal(*value);
}

struct Rule {
    RegularExpression pattern;
    std::function<std::string(const Groups&)> transform;
};

const std::vector<Rule>& rules() {
    // Built once on first use; initialisation of a function-local static is thread-safe, and the
    // list is read-only afterwards.
    static const std::vector<Rule> list = [] {
        std::vector<Rule> made;
        const auto add = [&](const char* pattern, std::function<std::string(const Groups&)> transform) {
            made.push_back({RegularExpression(pattern), std::move(transform)});
        };
        const auto date = [](const Groups& g) {
            return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
        };
        // A four-digit year is read digit by digit: "2024年5月1日" gives 二零二四年五月一日. 号 is rewritten to
        // 日.
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date);
        add(R"((\d{4})年(\d{1,2})月)",
            [](const Groups& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; });
        // Only a four-digit first field matches, so "5/1/2024" is left to the fraction and integer
        // rules.
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date);
        add(R"((\d{4})年)", [](const Groups& g) { return digitString(g[1]) + "年"; });
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Groups& g) {
            return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
        });
        add(R"((\d{1,2}):(\d{2}))", [](const Groups& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; });
        add(R"([¥￥](\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [](const Groups& g) { return decimal(g[1]) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [](const Groups& g) { return "百分之" + decimal(g[1]); });
        // Denominator first: "3/4" gives 四分之三.
        add(R"((\d+)/(\d+))", [](const Groups& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); });
        add(R"(\d+\.\d+)", [](const Groups& g) { return decimal(g[0]); });
        // The catch-all for digit runs left by the rules above.
        add(R"(\d+)", [](const Groups& g) { return intToHanzi(g[0]); });
        return made;
    }();
    return list;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string result(text);
    for (const auto& rule : rules())
        result = rule.pattern.replacingMatches(
            result, [&](const Groups& groups) -> std::optional<std::string> { return rule.transform(groups); });
    return result;
}

std::string cardinal(std::int64_t n) {
    if (n < 0) throw std::invalid_argument("a cardinal of a negative number: " + std::to_string(n));
    if (n == 0) return digitWords[0];
    std::vector<std::int64_t> groups;
    // Groups are collected lowest first: 100000001 gives {1, 0, 1}.
    for (std::int64_t rest = n; rest > 0; rest /= 10000) groups.push_back(rest % 10000);
    // More than four groups, from 10^16 on, is beyond 兆, so the number is read digit by digit.
    if (groups.size() > groupUnits.size()) return digitString(std::to_string(n));
    std::string text;
    bool wroteHigher = false;
    for (std::size_t index = groups.size(); index-- > 0;) {
        const std::int64_t group = groups[index];
        if (group == 0) continue;
        // A zero group is skipped. A lower group under 1000 after a written one gets 零: {1, 0, 1}
        // gives 一亿零一, and 100010 gives 十万零一十.
        if (wroteHigher && group < 1000) text += "零";
        text += fourDigitChunk(group, !wroteHigher) + groupUnits[index];
        wroteHigher = true;
    }
    return text;
}

std::string decimal(std::string_view text) {
    const auto point = text.find('.');
    const std::string integerPart(text.substr(0, point));
    const auto value = parseDecimalInteger(integerPart);
    const std::string integerText = value && *value >= 0 ? cardinal(*value) : digitString(integerPart);
    if (point == std::string_view::npos) return integerText;
    std::string fraction(text.substr(point + 1));
    while (fraction.size() >= 2 && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty() && fraction != "0") return integerText + "点" + digitString(fraction);
    return integerText;
}

std::string digitString(std::string_view text) {
    std::string words;
    for (const std::string_view character : platform::splitIntoCharacters(text)) {
        const double value = u_getNumericValue(static_cast<UChar32>(platform::firstScalar(character)));
        // Characters that are not a whole value 0–9 (letters, ½, numerals above nine) are dropped
        // silently.
        if (value == U_NO_NUMERIC_VALUE || value < 0 || value > 9 || value != static_cast<int>(value)) continue;
        words += digitWords[static_cast<std::size_t>(value)];
    }
    return words;
}

}  // namespace vokaline::MandarinNumberNormalizer
