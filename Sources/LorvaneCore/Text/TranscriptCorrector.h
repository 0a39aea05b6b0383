#pragma once

#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Applies correction rules to recognised text. Each rule finds its source as
// whole words, in any letter case, with any white space between the words; a
// Cyrillic source whose replacement is not Cyrillic also finds the common
// Russian case endings of its last word. Longer sources go first, and every
// rule searches the unchanged input: a match that overlaps an earlier one is
// ignored. Never fails: a rule whose pattern does not compile is skipped.
// Compiled patterns are kept per rule for the life of the process (the
// pipeline calls this once per word).
struct TranscriptCorrector {
    // The rules are normalised with this limit: the user's 512 plus the two fixed lists.
    static constexpr size_t RULE_LIMIT = 825;
    static constexpr std::array<std::string_view, 15> RUSSIAN_CASE_ENDINGS = {
        "а", "е", "у", "ом", "ы", "ов", "ам", "ами", "ах", "ой", "ою", "и", "я", "ю", "ем"};

    struct Result {
        std::string text;
        int appliedCount = 0;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // One place the rules change: a UTF-16 range of the text and what goes there.
    struct Match {
        int32_t start = 0;
        int32_t end = 0;
        std::string replacement;
        friend bool operator==(const Match&, const Match&) = default;
    };

    static Result apply(std::string_view text, const std::vector<TranscriptCorrection>& rules);
    // The places apply() changes, in text order, never overlapping.
    static std::vector<Match> matches(std::string_view text, const std::vector<TranscriptCorrection>& rules);

    // The rule's ICU pattern, or none when its source has no word.
    static std::optional<std::string> pattern(const TranscriptCorrection& rule);
    // At least 5 scalars once blanks and tabs are removed, all Cyrillic
    // (U+0400–U+04FF), and no Cyrillic letter in the replacement.
    static bool russianInflectionAllowed(const TranscriptCorrection& rule);
};

}  // namespace lorvane
