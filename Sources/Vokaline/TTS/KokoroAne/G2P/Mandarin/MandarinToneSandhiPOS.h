#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstdint>
#include <string>
#include <vector>

// The tone changes of 不, 一 and the third tone, aware of word boundaries and
// the caller's part-of-speech tags.
namespace vokaline::MandarinToneSandhiPOS {

// Syllables [lower, upper) of one word.
struct WordRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
};

// bu4 before a fourth tone becomes bu2 except between two equal syllables (the
// A-不-A question); yi1 alone as a word tagged "m" keeps its tone, else
// changes as in the plain rule; third-tone runs are raised within each word,
// then the last syllable of a word before a word starting with a third tone.
// At most one syllable is left alone. Otherwise std::invalid_argument, before
// any change, unless there is one tag per word, at least one word, and every
// range lies in order within the syllables.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
           const std::vector<std::string>& tags);

}  // namespace vokaline::MandarinToneSandhiPOS
