#pragma once

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

// The multilingual recognizer's decode stage reached directly, for the
// package's own pipeline code and tests: each call takes the recognizer's lock.
namespace vokaline::nemotron {

struct MultilingualDecodeAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using State = Manager::DecodeState;

    // The state a chunk starts from: lastToken, hState and cState.
    static State startState(const Manager& manager);
    // The greedy loop over the first numFrames frames of the chunk's outputs.
    static void decodeGreedy(Manager& manager, const coreml::MLMultiArray& encoded,
                             const coreml::MLMultiArray* encoderProj, int64_t numFrames, State& state);
    // Prepares frame `frame` as the loop does, then drains it.
    static void drainFrame(Manager& manager, const coreml::MLMultiArray& encoded,
                           const coreml::MLMultiArray* encoderProj, int64_t frame, const Manager::ModelPointer& decoder,
                           State& state);
    static void setAbsoluteFrameBase(Manager& manager, int64_t frameBase);
};

}  // namespace vokaline::nemotron
