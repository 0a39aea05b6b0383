#pragma once

#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <span>
#include <string>
#include <vector>

// What a decoded token list becomes in a result: the text, one timing per token
// and an overall confidence.
namespace vokaline {

// The known pieces joined, "▁" turned into spaces, spaces and tabs trimmed at
// both ends; unknown ids and empty pieces are skipped.
std::string convertTokensToText(const Vocabulary& vocabulary, std::span<const int> tokenIds);

// The environment variable holding the emission delay in frames (1 when unset
// or not a decimal integer).
inline constexpr const char* emissionDelayVariable = "TDT_EMISSION_DELAY_FRAMES";

// One timing per token, in frame order (stable), from the global encoder frames,
// shifted back by the emission delay read from the environment on each call.
// Known durations (a non-empty list) give the end; otherwise a token ends at the
// next one's start (at least 0.08 s after its own). Empty when the timestamps or
// confidences do not number the tokens.
std::vector<TokenTiming> createTokenTimings(const Vocabulary& vocabulary, std::span<const int> tokenIds,
                                            std::span<const int> timestamps, std::span<const float> confidences,
                                            std::span<const int> tokenDurations);

// 0.1 for empty text; the mean confidence clamped to 0.1…1.0; 0.5 with a
// warning on `logger` when the confidences do not number the tokens.
float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences,
                          const AppLogger& logger);

}  // namespace vokaline
