/*
 * Turns transcript words and vocabulary spellings into a common normal form: lower-cased words
 * joined by single spaces. It also counts words, measures edit-distance similarity and copies a
 * leading capital onto a replacement. Pure ASCII text takes a byte-wise path. Any other text is
 * lower-cased first and then walked scalar by scalar. Both paths feed the same NormalFormBuilder,
 * so they yield the same shape of output. The form and set builders run every term text and alias
 * through normalizeForSimilarity, so what they produce compares directly with normalised
 * transcript words.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescorerTextUtilities.h"

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/Shared/StringUtils.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vokaline {

namespace {

// Only lower-case letters are listed because upper-case ASCII is mapped down before this test.
bool isKeptASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '-'; }

bool isSeparator(char32_t scalar) { return scalar == '\t' || scalar == '\n' || scalar == ' '; }

// Appends one scalar's bytes to the normal form, or a single space for a word
// separator; `afterSpace` tells whether the last thing appended was a space.
struct NormalFormBuilder {
    std::string output;
    // Starting true stops leading separators from adding a space. Runs of separators collapse to
    // one space: "  a\t\tb" gives "a b".
    bool afterSpace = true;

    void keep(std::string_view bytes) {
        output += bytes;
        afterSpace = false;
    }
    void separate() {
        if (!afterSpace && !output.empty()) output += ' ';
        afterSpace = true;
    }
    std::string finished() {
        while (!output.empty() && output.back() == ' ') output.pop_back();
        return std::move(output);
    }
};

std::string normalizedASCII(std::string_view text) {
    NormalFormBuilder builder;
    builder.output.reserve(text.size());
    for (char c : text) {
        // Bytes that are neither kept nor separators, such as '.' or '\r', are dropped silently.
        // The text on either side is then joined.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (isKeptASCII(c))
            builder.keep(std::string_view(&c, 1));
        else if (isSeparator(static_cast<char32_t>(c)))
            builder.separate();
    }
    return builder.finished();
}

std::string normalizedUnicode(std::string_view text) {
    // Lower-casing happens before the walk because full lower-casing can change byte lengths. The
    // kept slices come from the lowered string.
    const std::string lowered = platform::lowercasedLocaleIndependent(text);
    NormalFormBuilder builder;
    builder.output.reserve(lowered.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        // The macro advances offset past one scalar and yields U+FFFD for an ill-formed sequence.
        // The bytes kept are the slice start..offset, so a valid scalar keeps its exact encoding.
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        const auto codePoint = static_cast<char32_t>(scalar);
        if (platform::isLetterMarkOrNumber(codePoint) || codePoint == '\'' || codePoint == '-')
            builder.keep(std::string_view(lowered).substr(start, offset - start));
        else if (isSeparator(codePoint))
            builder.separate();
    }
    return builder.finished();
}

char32_t onlyScalar(std::string_view character) {
    UChar32 scalar = 0;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(character.size());
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(character.data()), offset, length, scalar);
    // A string holding more than one scalar returns 0, which sends hasCase to its mapping-based
    // test.
    return offset == length ? static_cast<char32_t>(scalar) : U'\0';
}

// A one-scalar character by its Uppercase or Lowercase property; a longer one
// when it is its own mapping that way and the opposite mapping changes it.
bool hasCase(std::string_view character, UProperty property) {
    // For a multi-scalar character, such as a letter plus a combining mark, case is judged by
    // comparing the whole string with its upper and lower mappings.
    if (const char32_t scalar = onlyScalar(character))
        return u_hasBinaryProperty(static_cast<UChar32>(scalar), property);
    const std::string upper = platform::uppercasedLocaleIndependent(character);
    const std::string lower = platform::lowercasedLocaleIndependent(character);
    if (property == UCHAR_UPPERCASE) return upper == character && lower != character;
    return lower == character && upper != character;
}

}  // namespace

int64_t wordCountOf(std::string_view normalized) {
    int64_t count = 0;
    size_t start = 0;
    // The <= also visits the piece after the last space. Empty pieces are not counted: "new york"
    // gives 2, and "" gives 0.
    while (start <= normalized.size()) {
        size_t end = normalized.find(' ', start);
        if (end == std::string_view::npos) end = normalized.size();
        if (end > start) ++count;
        start = end + 1;
    }
    return count;
}

size_t NormalizedFormHash::operator()(const NormalizedForm& form) const noexcept {
    // The word count is shifted before the XOR, so the two hashes do not cancel each other when
    // they are equal.
    return std::hash<std::string>()(form.normalized) ^ (std::hash<int64_t>()(form.wordCount) << 1);
}

std::string normalizeForSimilarity(std::string_view text) {
    // ASCII text skips the ICU walk. Both paths keep and drop the same ASCII characters.
    return platform::isASCII(text) ? normalizedASCII(text) : normalizedUnicode(text);
}

float stringSimilarity(std::string_view first, std::string_view second) {
    const std::string a = platform::lowercasedLocaleIndependent(first);
    const std::string b = platform::lowercasedLocaleIndependent(second);
    // Lengths are counted in characters, not bytes, so multi-byte letters weigh the same as ASCII
    // ones.
    const size_t longer = std::max(platform::characterCount(a), platform::characterCount(b));
    // Two empty strings count as identical, and this also avoids dividing by zero.
    if (longer == 0) return 1.0f;
    const int64_t distance = StringUtils::levenshteinDistance(a, b);
    // For example, "kat" against "cat" has distance 1 and longer length 3, giving about 0.667.
    return 1.0f - static_cast<float>(distance) / static_cast<float>(longer);
}

std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyContext& vocabulary,
                                                 const CustomVocabularyTerm& term) {
    // These views point into the term and the vocabulary's aliases, which are all held by const
    // reference for the whole call.
    std::vector<std::string_view> spellings = {term.text()};
    const auto addAliases = [&](const CustomVocabularyTerm& entry) {
        if (entry.aliases())
            for (const std::string& alias : *entry.aliases()) spellings.push_back(alias);
    };
    // Any entry whose lower-cased text matches contributes its aliases, including the term itself
    // when it is in the vocabulary. Repeated aliases are removed below.
    for (const CustomVocabularyTerm& entry : vocabulary.terms)
        if (entry.textLowercased() == term.textLowercased()) addAliases(entry);
    addAliases(term);

    std::vector<NormalizedForm> forms;
    for (const std::string_view spelling : spellings) {
        std::string normalized = normalizeForSimilarity(spelling);
        // A spelling made only of dropped characters, such as "...", gives no form.
        if (normalized.empty()) continue;
        // Duplicates are found by a linear scan, so the first occurrence wins and order of
        // production is kept.
        if (std::any_of(forms.begin(), forms.end(), [&](const auto& form) { return form.normalized == normalized; }))
            continue;
        const int64_t words = wordCountOf(normalized);
        forms.push_back({std::move(normalized), words});
    }
    return forms;
}

std::unordered_set<std::string> buildVocabularyNormalizedSet(const CustomVocabularyContext& vocabulary) {
    std::unordered_set<std::string> normalizedSet;
    const auto add = [&](std::string_view spelling) {
        std::string normalized = normalizeForSimilarity(spelling);
        if (!normalized.empty()) normalizedSet.insert(std::move(normalized));
    };
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        add(term.text());
        if (term.aliases())
            for (const std::string& alias : *term.aliases()) add(alias);
    }
    return normalizedSet;
}

std::string preserveCapitalization(std::string_view original, std::string_view replacement) {
    // With an empty original or replacement there is no first character to compare, so the
    // replacement is returned as is.
    if (original.empty() || replacement.empty()) return std::string(replacement);
    const std::string originalFirst = platform::characterPrefix(original, 1);
    const std::string replacementFirst = platform::characterPrefix(replacement, 1);
    // A change is made only for an upper-case original and a lower-case replacement. "Kuber" with
    // "cubernetes" gives "Cubernetes".
    if (!hasCase(originalFirst, UCHAR_UPPERCASE) || !hasCase(replacementFirst, UCHAR_LOWERCASE))
        return std::string(replacement);
    // Upper-casing can change the byte length of the first character, so the rest is taken after
    // the original byte size of replacementFirst.
    return platform::uppercasedLocaleIndependent(replacementFirst) +
           std::string(replacement.substr(replacementFirst.size()));
}

bool isWordBoundary(std::string_view piece) { return startsWithWordBoundary(piece); }

std::string stripWordBoundaryPrefix(std::string_view piece) { return std::string(droppingWordBoundary(piece)); }

}  // namespace vokaline
