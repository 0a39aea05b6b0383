#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vokaline {

// The online diarizer's embedding stage: one 256-value voice embedding per
// frame mask of a 10-second window, from the speaker-embedding model
// ("waveform" [3, 160000], "mask" [3, frames] → "embedding").
class EmbeddingExtractor {
public:
    static constexpr int64_t windowSamples = 160000;
    static constexpr size_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<coreml::MLModel> embeddingModel);

    // One embedding per mask, in mask order. The waveform input is filled
    // once: the audio from its first element (at most three rows), and audio
    // shorter than a row repeated to fill the first row. Each mask's row 0
    // holds the mask's first k values, k the frames the audio covers, repeated
    // to the mask's length (never past the first mask's length, which sets
    // the input's width). A mask summing below the threshold (or empty with a
    // positive one) gives 256 zeros without a prediction, and so does a model
    // without an "embedding" output. Throws DiarizerError: processingFailed
    // for an output that is not Float32 or holds fewer than 256 values,
    // memoryAllocationFailed; a model error passes on and drops the rest.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

    const std::shared_ptr<coreml::MLModel>& wespeakerModel() const { return wespeakerModel_; }

private:
    std::shared_ptr<coreml::MLModel> wespeakerModel_;
    AppLogger logger_;
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace vokaline
