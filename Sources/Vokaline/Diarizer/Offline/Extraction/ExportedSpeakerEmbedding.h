#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vokaline {

// One speaker's embedding of an analysis window through the published
// embedding graph, which pools every frame it is given over time and takes
// no per-frame weights. The window's filterbank is computed whole (its mean
// taken over the whole window, as the graph was trained), the speaker's
// weights are resampled to the filterbank's frames, and only the frames
// whose weight reaches `frameWeightThreshold` are given to the graph. With
// the segmentation's 0-or-1 masks that pools exactly the speaker's frames;
// when fewer than `minimumFrameCount` frames pass, the frames of highest
// weight make up that many (in time order), so the graph always sees enough
// context for its convolutions.
class ExportedSpeakerEmbedding {
public:
    static constexpr float defaultFrameWeightThreshold = 0.5f;
    static constexpr int64_t defaultMinimumFrameCount = 50;  // half a second of filterbank frames

    // `graph` as ExportedDiarizerGraphs::loadEmbedding gives it.
    explicit ExportedSpeakerEmbedding(std::shared_ptr<coreml::MLModel> graph,
                                      float frameWeightThreshold = defaultFrameWeightThreshold,
                                      int64_t minimumFrameCount = defaultMinimumFrameCount);

    // The 256 values of the speaker whose per-frame weights (at any frame
    // rate spanning the window) are `frameWeights`, in the window of 16 kHz
    // `samples`. Throws SpeakerEmbeddingInputError (an OfflineDiarizationError
    // of the kind processingFailed) for a window shorter than one filterbank
    // frame or empty weights, and
    // DiarizerGraphMismatch for a graph output of another width (naming
    // both); graph errors pass on.
    std::vector<float> embed(std::span<const float> samples, std::span<const float> frameWeights) const;

    // The same from the window's filterbank, computed once by `filterbank`
    // for every speaker of the window.
    std::vector<float> embed(const SpeakerFilterbank& filterbank, std::span<const float> frameWeights) const;
    // The window's filterbank; throws as embed does for a window shorter than one frame.
    static SpeakerFilterbank filterbank(std::span<const float> samples);

    // The filterbank frames of `frameCount` that go to the graph for the
    // speaker's `frameWeights`, ascending.
    std::vector<int64_t> selectFrames(std::span<const float> frameWeights, int64_t frameCount) const;

private:
    std::shared_ptr<coreml::MLModel> graph_;
    float frameWeightThreshold_;
    int64_t minimumFrameCount_;
};

}  // namespace vokaline
