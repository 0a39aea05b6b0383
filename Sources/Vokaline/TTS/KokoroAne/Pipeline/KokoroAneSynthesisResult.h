#pragma once

#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.h"

#include <cstdint>
#include <vector>

namespace vokaline {

// The audio of one synthesis and what it took to make it.
struct KokoroAneSynthesisResult {
    std::vector<float> samples;  // exactly as the last stage returned them
    int sampleRate = KokoroAneConstants::sampleRate;
    std::int64_t encoderTokens = 0;   // token ids given to the chain, boundary tokens included
    std::int64_t acousticFrames = 0;  // the sum of the rounded phoneme durations
    KokoroAneStageTimings timings;

    double durationSeconds() const { return static_cast<double>(samples.size()) / static_cast<double>(sampleRate); }
};

}  // namespace vokaline
