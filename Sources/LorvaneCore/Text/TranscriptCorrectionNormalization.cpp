/*
 * Builds the comparison key for rule sources and cleans a rule list in one pass, keeping each
 * key's slot in a map from key to its index in the result.
 */
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"

#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <unordered_map>

namespace lorvane {

std::string normalizedTranscriptCorrectionSource(std::string_view source) {
    return lowercasedLocaleIndependent(joinedText(splitAtWhitespace(source), " "));
}

std::vector<TranscriptCorrection> normalizedTranscriptCorrections(const std::vector<TranscriptCorrection>& rules,
                                                                  size_t limit) {
    std::vector<TranscriptCorrection> result;
    std::unordered_map<std::string, size_t> positionOfKey;
    for (const TranscriptCorrection& rule : rules) {
        TranscriptCorrection trimmed{trimmedWhitespaceAndNewlines(rule.source),
                                     trimmedWhitespaceAndNewlines(rule.replacement)};
        if (trimmed.source.empty() || trimmed.replacement.empty()) continue;
        if (trimmed.source.size() > static_cast<size_t>(MAX_TRANSCRIPT_CORRECTION_SOURCE_BYTES) ||
            trimmed.replacement.size() > static_cast<size_t>(MAX_TRANSCRIPT_CORRECTION_REPLACEMENT_BYTES))
            continue;
        if (trimmed.source.find('\0') != std::string::npos || trimmed.replacement.find('\0') != std::string::npos)
            continue;
        std::string key = normalizedTranscriptCorrectionSource(trimmed.source);
        if (key.empty()) continue;
        // A repeated key replaces the kept rule's texts at its first position, so the last
        // duplicate wins: "Foo  Bar"→"x" then "foo bar"→"y" leaves one rule "foo bar"→"y" at index
        // 0.
        if (auto found = positionOfKey.find(key); found != positionOfKey.end()) {
            result[found->second] = std::move(trimmed);
            continue;
        }
        // Checked after the duplicate test: a key dropped here never enters the map, so its later
        // duplicates are dropped too; a limit of zero keeps nothing.
        if (result.size() >= limit) continue;
        positionOfKey.emplace(std::move(key), result.size());
        result.push_back(std::move(trimmed));
    }
    return result;
}

}  // namespace lorvane
