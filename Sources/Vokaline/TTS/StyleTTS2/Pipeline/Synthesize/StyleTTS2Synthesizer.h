#pragma once

#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vokaline {

class StyleTTS2ModelStore;

// Turns one sequence of StyleTTS2 token ids and one reference mel into 24 kHz
// samples through the eight models of the store: text encoder, BERT and
// diffusion sampler at the fixed length that fits the tokens (57, 64, 128 or
// 256; shorter inputs padded with zero ids and masked), reference encoder,
// duration predictor, the frame alignment, the F0/energy/harmonic model and
// the two decoder halves; the last 50 samples are dropped. The sampler's
// noise comes from one source seeded per call, so equal inputs and seeds give
// equal samples. Keeps nothing between calls: calls may run on several
// threads at once, each on its caller's thread, and each stage takes its
// model from the store when it starts.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // Throws StyleTTS2Error: before any model runs, invalidTensorShape for an
    // empty token list, noBucketAvailable above 256 ids, invalidTensorShape
    // for an id outside 0 … 176 or a mel that is not 80 × frames values with
    // at least one frame; then notInitialized for a model the store lacks,
    // inferenceFailed for a failing prediction, an unexpected output count or
    // impossible durations, invalidTensorShape for outputs of impossible sizes.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  int referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed) const;

private:
    const AppLogger logger_{"StyleTTS2Synthesizer"};
    const std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace vokaline
