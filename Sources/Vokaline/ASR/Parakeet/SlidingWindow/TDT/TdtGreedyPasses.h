#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"

#include <cstdint>
#include <stop_token>

namespace vokaline {

// One answer of the joint network: the token (or the blank), its clamped
// probability and the frames to advance, mapped through the duration bins.
struct TdtStep {
    int label = 0;
    float score = 0;
    int duration = 0;
};

// The networks behind a greedy decoding: what the passes ask of them.
class TdtStepSource {
public:
    virtual ~TdtStepSource() = default;
    // The prediction network is to be fed `token` (the last emitted token, or
    // the blank) for the joint steps that follow.
    virtual void prepare(int token) = 0;
    // The joint's answer at `frame`; `tail` steps skip the language filters.
    virtual TdtStep joint(int64_t frame, bool tail) = 0;
    // `label` was emitted from the prepared token: the network goes on from it.
    virtual void emit(int label) = 0;
};

// Where decoding of `window` starts: the override, else the state's time jump
// (25 frames after a window that ended exactly, when no context adjusts it),
// else the context adjustment.
int tdtStartFrame(const TdtWindow& window, const TdtDecoderState& state);

// The hypothesis of a window with nothing to decode: no tokens, the state as it came.
inline TdtHypothesis untouchedTdtHypothesis(const TdtDecoderState& state) {
    TdtHypothesis empty;
    empty.decState = state;
    return empty;
}

// The greedy passes over `length` frames from `start` (below `length`):
// blanks advance without feeding the prediction network, real tokens are
// recorded in `hypothesis` (its lastToken follows every emission) and fed to
// it, at most maxSymbolsPerStep on one frame and maxTokensPerChunk in all;
// then, for a last window, the tail search over the final frames (`viewCount`
// frames are readable). Returns the frame where the main pass stopped.
int runTdtGreedyPasses(const TdtConfig& tdt, const TdtWindow& window, int start, int length, int64_t viewCount,
                       TdtStepSource& source, TdtHypothesis& hypothesis, const std::stop_token& stop);

}  // namespace vokaline
