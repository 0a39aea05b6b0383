#pragma once

#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Transcript/GlossarySpan.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// Finds runs of one to four recognised words that sound like a glossary term
// or one of its aliases. Sound-alikeness is judged on a key made for Russian
// speech (voiced and voiceless consonants and like-sounding vowels fall
// together, soft and hard signs vanish, repeats collapse), compared by
// normalised edit distance. Pure functions, safe on any thread; the only side
// effect is a log line for each variant too short to search.
struct Glossary {
    static constexpr double defaultSimilarity = 0.85;
    static constexpr size_t minimumKeyLength = 5;
    static constexpr size_t maxWindow = 4;
    static constexpr double maxJoinPauseSeconds = 0.5;

    // One span per accepted run, ordered by first word, no two sharing a word.
    // A span's text is the term's text plus the run's trailing punctuation; its
    // ruleId is the term id's upper-case text. Runs that would change nothing
    // but letter case give no span (yet still keep weaker overlapping runs out).
    static std::vector<GlossarySpan> matches(const std::vector<TranscriptWord>& words,
                                             const std::vector<GlossaryTerm>& terms,
                                             double minimumSimilarity = defaultSimilarity);

    // The sound-alike key: lower case, NFC, each character mapped to its class
    // (characters without one dropped), repeated classes collapsed.
    static std::string phoneticKey(std::string_view text);
    // 1 for equal texts, else 1 − levenshtein / the longer length in characters.
    static double similarity(std::string_view a, std::string_view b);
    // Insertions, deletions and substitutions over characters (graphemes).
    static size_t levenshtein(std::string_view a, std::string_view b);
};

}  // namespace lorvane
