/*
 * Composes one correction list with the user's rules first, so that they win over the fixed rules
 * that have the same normalised source.
 */
#include "LorvaneCore/Text/DictationCorrections.h"

#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Text/BuiltInSpellings.h"
#include "LorvaneCore/Text/LatinTermRestorations.h"
#include "LorvaneCore/Text/TranscriptCorrectionNormalization.h"

#include <string>
#include <unordered_set>

namespace lorvane {

std::vector<TranscriptCorrection> dictationCorrections(const std::vector<TranscriptCorrection>& user,
                                                       bool includeBuiltInSpellings,
                                                       bool includeLatinTermRestorations) {
    std::vector<TranscriptCorrection> rules =
        normalizedTranscriptCorrections(user, static_cast<size_t>(MAX_TRANSCRIPT_CORRECTIONS));
    // The keys are normalised sources, so two rules whose sources differ only in what
    // normalisation removes count as the same key.
    std::unordered_set<std::string> keys;
    for (const TranscriptCorrection& rule : rules) keys.insert(normalizedTranscriptCorrectionSource(rule.source));
    auto addFixed = [&](const std::vector<TranscriptCorrection>& fixed) {
        for (const TranscriptCorrection& rule : fixed)
            if (keys.insert(normalizedTranscriptCorrectionSource(rule.source)).second) rules.push_back(rule);
    };
    if (includeBuiltInSpellings) addFixed(BuiltInSpellings::all());
    if (includeLatinTermRestorations) addFixed(LatinTermRestorations::all());
    return rules;
}

}  // namespace lorvane
