#pragma once

#include "Vokaline/Shared/Vocabulary.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace coreml {
class MLMultiArray;
}

namespace vokaline {

class ARPALanguageModel;

// Decoding of a CTC model's output: a matrix of natural-log probabilities,
// one row per frame and one column per token, one column being the blank.
// Pieces of the vocabulary mark a word start with "▁". Every function is
// pure, runs in 32-bit floats and never fails; a NaN value counts as minus
// infinity wherever values are compared.
//
// The multi-array forms read the first batch entry of a [batch, frames,
// tokens] array of Float32, Float16 or Double elements through its strides;
// any other type, fewer than three dimensions or an empty batch or token
// dimension gives "".

// The index of the highest of `count` values, the lowest among equal ones (NaN
// never wins); 0 when every value is NaN or minus infinity.
int64_t bestIndex(const float* values, int64_t count);

// log(e^a + e^b), minus infinity standing for probability 0.
float logAddExp(float a, float b);

// The known pieces of the ids joined, "▁" turned into spaces, space
// separators and tabs trimmed at both ends (line breaks and inner runs stay).
std::string decodeCtcTokenIds(const std::vector<int64_t>& ids, const Vocabulary& vocabulary);

// The best path: each frame's highest value (the lowest index among equal
// ones), repeats merged, blanks dropped; empty frames are skipped.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                            int64_t blankId);
std::string ctcGreedyDecode(const coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary, int64_t blankId);

// One hypothesis of the beam search: a collapsed prefix of token ids, the
// log-probabilities of its alignments that end in a blank and in its last
// token, the weighted language-model score so far, the word being spelled
// (its pieces joined, the word-start mark dropped) and the last word scored.
// Words are kept up to one byte beyond the model's longest word (longer ones
// are unknown to it, cut or not).
struct CtcBeam {
    std::vector<int64_t> prefix;
    float pBlank = 0.0f;
    float pNonBlank = 0.0f;
    float lmScore = 0.0f;
    std::string wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int64_t> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional<int64_t>(prefix.back());
    }
};

// A prefix beam search keeping `beamWidth` prefixes and extending each by
// the `tokenCandidates` best tokens of a frame. With a language model every
// word finished by a "▁" piece, and the last word at the end, adds
// lmWeight × its score after the previous word + wordBonus. The number of
// tokens is the first frame's length; values a shorter frame lacks count as
// minus infinity. Negative counts act as 0 and give "".
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates);
// The beams the search ends with, the closing word scores added, in
// lexicographic order of their prefixes; ctcBeamSearch gives the text of the
// first one with the highest total.
std::vector<CtcBeam> ctcBeamSearchBeams(const std::vector<std::vector<float>>& logProbs, const Vocabulary& vocabulary,
                                        const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                                        int64_t blankId, int64_t tokenCandidates);
std::string ctcBeamSearch(const coreml::MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates);

}  // namespace vokaline
