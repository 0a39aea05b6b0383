/*
 * Computes one speaker's embedding from a window's filterbank through the exported graph.
 * `filterbank` builds the whole window's features once and rejects windows too short for a single
 * frame. `selectFrames` resamples the speaker's weights to the filterbank's frame count and keeps
 * the frames at or above the threshold, topping the selection up to the minimum count from the
 * highest weights. The filterbank overload of `embed` copies the selected rows into a `[1, frames,
 * bands]` array, runs the graph and checks the width of its `embs` output. The sample overload
 * only computes the filterbank and delegates to it.
 */
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerEmbeddingInputError.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"
#include "Vokaline/Diarizer/Offline/Extraction/WeightInterpolation.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

namespace vokaline {

// The minimum frame count is raised to 1, so a zero or negative value still gives the graph at
// least one frame.
ExportedSpeakerEmbedding::ExportedSpeakerEmbedding(std::shared_ptr<coreml::MLModel> graph, float frameWeightThreshold,
                                                   int64_t minimumFrameCount)
    : graph_(std::move(graph)),
      frameWeightThreshold_(frameWeightThreshold),
      minimumFrameCount_(std::max<int64_t>(1, minimumFrameCount)) {}

std::vector<int64_t> ExportedSpeakerEmbedding::selectFrames(std::span<const float> frameWeights,
                                                            int64_t frameCount) const {
    // Empty weights or a filterbank with no frames select nothing.
    if (frameWeights.empty() || frameCount < 1) return {};
    const std::vector<float> source(frameWeights.begin(), frameWeights.end());
    // Weights already at the filterbank's frame count are used as they are; any other length is
    // linearly resampled to `frameCount`.
    const std::vector<float> weights =
        static_cast<int64_t>(source.size()) == frameCount
            ? source
            : WeightInterpolation::InterpolationCoefficients(static_cast<int64_t>(source.size()), frameCount)
                  .interpolate(source);
    std::vector<int64_t> chosen;
    // Frames are scanned in order, so `chosen` is already ascending.
    for (int64_t f = 0; f < frameCount; ++f)
        if (weights[static_cast<size_t>(f)] >= frameWeightThreshold_) chosen.push_back(f);
    // The floor never exceeds the frame count. For example, with a minimum of 50 and only 30
    // frames, all 30 frames end up selected.
    const int64_t floor = std::min(minimumFrameCount_, frameCount);
    if (static_cast<int64_t>(chosen.size()) >= floor) return chosen;
    std::vector<int64_t> order(static_cast<size_t>(frameCount));
    std::iota(order.begin(), order.end(), int64_t{0});
    // When too few frames pass, frames are ranked by falling weight. `stable_sort` keeps ties in
    // time order. The list is cut to the floor and then re-sorted by time. For example, weights
    // [0.2, 0.9, 0.2, 0.4] with threshold 0.5 and floor 2: only frame 1 passes, the ranking is [1,
    // 3, 0, 2], and the result is [1, 3].
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return weights[static_cast<size_t>(a)] > weights[static_cast<size_t>(b)];
    });
    order.resize(static_cast<size_t>(floor));
    std::sort(order.begin(), order.end());
    return order;
}

SpeakerFilterbank ExportedSpeakerEmbedding::filterbank(std::span<const float> samples) {
    SpeakerFilterbank filterbank = computeSpeakerFilterbank(samples);
    // The error carries the sample count that was too short.
    if (filterbank.frameCount < 1)
        throw SpeakerEmbeddingInputError::windowTooShort(static_cast<int64_t>(samples.size()));
    return filterbank;
}

std::vector<float> ExportedSpeakerEmbedding::embed(std::span<const float> samples,
                                                   std::span<const float> frameWeights) const {
    // Checked before the filterbank is built, so empty weights fail without that work.
    if (frameWeights.empty()) throw SpeakerEmbeddingInputError::frameWeightsMissing();
    return embed(filterbank(samples), frameWeights);
}

std::vector<float> ExportedSpeakerEmbedding::embed(const SpeakerFilterbank& filterbank,
                                                   std::span<const float> frameWeights) const {
    // Repeated here for callers that pass a precomputed filterbank directly.
    if (frameWeights.empty()) throw SpeakerEmbeddingInputError::frameWeightsMissing();
    const auto frames = selectFrames(frameWeights, filterbank.frameCount);
    const int64_t bands = SpeakerFilterbank::bandCount;
    // The selected frames become the graph's time axis, so the input length varies from speaker to
    // speaker.
    auto feats = std::make_shared<coreml::MLMultiArray>(
        std::vector<int64_t>{1, static_cast<int64_t>(frames.size()), bands}, coreml::MLMultiArrayDataType::Float32);
    auto* destination = static_cast<float*>(feats->dataPointer());
    // Row `frames[i]` of the frame-major filterbank becomes row `i` of `feats`.
    for (size_t i = 0; i < frames.size(); ++i)
        std::memcpy(destination + static_cast<int64_t>(i) * bands, filterbank.values.data() + frames[i] * bands,
                    sizeof(float) * static_cast<size_t>(bands));

    const coreml::MLDictionaryFeatureProvider input({{"feats", coreml::MLFeatureValue(feats)}});
    // Errors raised by the prediction propagate unchanged.
    const auto output = graph_->prediction(input);
    const auto value = output->featureValue("embs");
    const auto embs = value ? value->multiArrayValue() : nullptr;
    using Value = DiarizerGraphMismatch::Value;
    // An output that is absent or is not a multi-array is reported against the graph's folder.
    if (!embs) throw DiarizerGraphMismatch::missing(graph_->folder(), Value::embeddingValues);
    // The element count must match the expected embedding width; otherwise both widths are
    // reported.
    DiarizerGraphMismatch::require(graph_->folder(), Value::embeddingValues, embs->count());
    std::vector<float> embedding(static_cast<size_t>(embs->count()));
    // Reads the output in logical order, whatever its strides.
    coreml::copyLogicalElements(*embs, embedding.data());
    return embedding;
}

}  // namespace vokaline
