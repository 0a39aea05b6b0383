/*
 * Cleans text for the text models and turns it into fixed-width id rows with a matching mask.
 * `cleaned` runs a fixed sequence of steps: compatibility decomposition, dropping pictograph
 * ranges, replacement tables applied in array order, collapsing white space, trimming, and adding
 * a full stop when no closing mark ends the text. `tagged` wraps the result in language tags.
 * `preprocess`, `clean` and `preprocessedScalarCount` are thin wrappers over these two. `encode`
 * validates each item, cleans and tags it, maps its scalars through `indexer_`, and builds the
 * mask from how many ids each row received.
 */
#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unicode/utf8.h>
#include <utility>

namespace vokaline {

namespace {

// Calls `visit(scalar)` for each Unicode scalar of well-formed UTF-8 (a
// malformed sequence reads as U+FFFD) until it returns false.
template <typename Visit>
void forEachScalar(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar = 0;
        // U8_NEXT moves `offset` past the whole sequence and sets a negative scalar when the bytes
        // are malformed; that negative value is what becomes U+FFFD below.
        U8_NEXT(bytes, offset, length, scalar);
        // A false return ends the walk early; `encode` relies on this to stop once a row is full.
        if (!visit(static_cast<char32_t>(scalar < 0 ? 0xFFFD : scalar))) return;
    }
}

void appendScalar(std::string& text, char32_t scalar) {
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    // The unchecked append fits in `bytes` because every scalar passed here comes from
    // `forEachScalar`, and so is either valid or U+FFFD, both at most U8_MAX_LENGTH bytes.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(bytes), length, static_cast<UChar32>(scalar));
    text.append(bytes, static_cast<std::size_t>(length));
}

// Pictographs, emoticons, symbols and regional indicators.
bool isDroppedSymbol(char32_t scalar) {
    // U+1F650 to U+1F67F lie between the two upper ranges and are kept.
    return (scalar >= 0x1F300 && scalar <= 0x1F64F) || (scalar >= 0x1F680 && scalar <= 0x1FAFF) ||
           (scalar >= 0x2600 && scalar <= 0x27BF) || (scalar >= 0x1F1E6 && scalar <= 0x1F1FF);
}

// The filter works per scalar, so combining marks left by decomposition survive, and only the
// listed ranges go.
std::string droppingSymbols(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar) {
        if (!isDroppedSymbol(scalar)) appendScalar(kept, scalar);
        return true;
    });
    return kept;
}

// Every occurrence of `find` replaced, left to right, over the whole text.
std::string replacingAll(std::string text, std::string_view find, std::string_view replacement) {
    // When there is no match, the text is returned unchanged without building a copy.
    if (text.find(find) == std::string::npos) return text;
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // Searching resumes in the original text after each match, so inserted text is never
    // rescanned. For example, replacing "''" with "'" turns "'''" into "''" in a single pass.
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
        result.append(text, from, at - from);
        result.append(replacement);
        from = at + find.size();
    }
    result.append(text, from, std::string::npos);
    return result;
}

using Rule = std::pair<std::string_view, std::string_view>;

// The order of the tables below matters. For example, "’" becomes "'" here, before
// `spaceBeforeMarkRules` can join "word '" into "word'". Characters mapped to spaces are merged
// later when white space is collapsed.
constexpr std::array<Rule, 17> characterRules = {{
    {"\u2013", "-"},
    {"\u2011", "-"},
    {"\u2014", "-"},
    {"_", " "},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
    {"\u00B4", "'"},
    {"`", "'"},
    {"[", " "},
    {"]", " "},
    {"|", " "},
    {"/", " "},
    {"#", " "},
    {"\u2192", " "},
    {"\u2190", " "},
}};
// These are erased with nothing in their place, so the characters on either side become adjacent.
constexpr std::array<std::string_view, 5> removedCharacters = {"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};
// The spaces around "at" are later collapsed, so "a@b" becomes "a at b".
constexpr std::array<Rule, 3> expansionRules = {{{"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}}};
// Each rule runs once and before white space is collapsed, so only one space per mark is removed:
// "a  ," ends as "a ,".
constexpr std::array<Rule, 7> spaceBeforeMarkRules = {
    {{" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"}}};
constexpr std::array<Rule, 3> doubledMarkRules = {{{"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};

// If the cleaned text ends in one of these, no full stop is added: "Hi!" stays as it is, and
// "Hello" becomes "Hello.".
constexpr std::array<char32_t, 24> closingMarks = {U'.',      U'!',      U'?',      U';',      U':',      U',',
                                                   U'\'',     U'"',      U'\u201C', U'\u201D', U'\u2018', U'\u2019',
                                                   U')',      U']',      U'}',      U'\u2026', U'\u3002', U'\u300D',
                                                   U'\u300F', U'\u3011', U'\u3009', U'\u300B', U'\u203A', U'\u00BB'};

template <std::size_t N>
std::string applying(std::string text, const std::array<Rule, N>& rules) {
    // Each rule runs over the whole output of the rule before it, in array order.
    for (const auto& [find, replacement] : rules) text = replacingAll(std::move(text), find, replacement);
    return text;
}

// The step is skipped were the fixed expression not to compile.
const RegularExpression* whitespaceRuns() {
    // The function-local static is built once, on first use, even when several threads call it; a
    // pattern that fails to compile leaves it empty.
    static const std::optional<RegularExpression> expression = RegularExpression::compiledOrNone("\\s+");
    return expression ? &*expression : nullptr;
}

// Returns 0 for an empty text. 0 is not in `closingMarks`, and `cleaned` checks for emptiness
// first anyway.
char32_t lastScalar(std::string_view text) {
    char32_t last = 0;
    forEachScalar(text, [&](char32_t scalar) {
        last = scalar;
        return true;
    });
    return last;
}

std::string cleaned(std::string_view input) {
    // Decomposition comes first, so compatibility forms are already split before the symbol ranges
    // and tables see them.
    std::string text = droppingSymbols(platform::normalizedNFKD(input));
    text = applying(std::move(text), characterRules);
    for (const std::string_view removed : removedCharacters) text = replacingAll(std::move(text), removed, "");
    text = applying(std::move(text), expansionRules);
    text = applying(std::move(text), spaceBeforeMarkRules);
    for (const auto& [doubled, single] : doubledMarkRules)
        while (text.find(doubled) != std::string::npos) text = replacingAll(std::move(text), doubled, single);
    if (const RegularExpression* runs = whitespaceRuns())
        text = runs->replacingMatches(text, [](const std::vector<std::string>&) { return std::string(" "); });
    text = platform::trimmedWhitespaceAndNewlines(text);
    // The full stop is added after trimming, so "Hi " ends as "Hi." rather than "Hi .".
    if (!text.empty() && std::find(closingMarks.begin(), closingMarks.end(), lastScalar(text)) == closingMarks.end())
        text += '.';
    return text;
}

std::string tagged(std::string_view text, std::string_view lang) {
    std::string result;
    // The 5 extra bytes are for "<", ">", "</" and ">".
    result.reserve(text.size() + 2 * lang.size() + 5);
    result.append("<").append(lang).append(">").append(text).append("</").append(lang).append(">");
    return result;
}

}  // namespace

// Tags are added even to an empty result: "" with "en" gives "<en></en>".
std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return tagged(cleaned(text), lang);
}

std::string Supertonic3UnicodeProcessor::clean(std::string_view text) { return cleaned(text); }

// Counts every scalar of the tagged text, with no cut at `textTFixed`, unlike `encode`.
std::size_t Supertonic3UnicodeProcessor::preprocessedScalarCount(std::string_view text, std::string_view lang) {
    std::size_t count = 0;
    forEachScalar(preprocess(text, lang), [&](char32_t) {
        ++count;
        return true;
    });
    return count;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    // A negative `maxLen` gives rows of width zero.
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0));
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(lengths.size());
    for (const std::int64_t length : lengths) {
        std::vector<float> row(width, 0.0f);
        // The upper bound is never negative, so the clamp is well formed. For example, length 5
        // with maxLen 3 gives three ones, and length −2 gives none.
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLen < 0 ? 0 : maxLen));
        std::fill_n(row.begin(), ones, 1.0f);
        // The braces make a one-row list, which gives the [B][1][width] layout.
        rows.push_back({std::move(row)});
    }
    return rows;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size())
        throw Supertonic3Error::invalidTensorShape("encode", std::to_string(texts.size()) + " languages",
                                                   std::to_string(languages.size()));
    constexpr auto width = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
    Encoded encoded;
    encoded.ids.reserve(texts.size());
    std::vector<std::int64_t> lengths;
    lengths.reserve(texts.size());
    for (std::size_t item = 0; item < texts.size(); ++item) {
        const std::string& language = languages[item];
        // Items are checked in order and the first bad one throws, so nothing partial is returned.
        if (!Supertonic3Constants::isAvailableLanguage(language)) throw Supertonic3Error::unsupportedLanguage(language);
        const std::string text = cleaned(texts[item]);
        if (text.empty()) throw Supertonic3Error::emptyText();
        // Slots past the text keep 0, and the mask marks them as padding.
        std::vector<std::int64_t> row(width, 0);
        std::size_t length = 0;
        // The tags count toward the width. For example, "<en>" fills the first 4 slots, so a long
        // text loses its closing tag first.
        forEachScalar(tagged(text, language), [&](char32_t scalar) {
            // A scalar with no entry in `indexer_` gets −1; for example, any scalar at or above
            // `indexer_.size()`.
            row[length++] = scalar < indexer_.size() ? indexer_[scalar] : -1;
            // Stopping when `length` reaches `width` keeps `row[length++]` inside the row.
            return length < width;
        });
        encoded.ids.push_back(std::move(row));
        lengths.push_back(static_cast<std::int64_t>(length));
    }
    // The mask is built from the counts actually written, so truncated rows are fully ones.
    encoded.mask = mask(lengths, Supertonic3Constants::textTFixed);
    return encoded;
}

}  // namespace vokaline
