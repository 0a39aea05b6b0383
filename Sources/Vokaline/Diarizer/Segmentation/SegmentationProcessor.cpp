/*
 * Runs one audio window through the segmentation model and turns its per-frame powerset scores
 * into 0/1 activity for three local speakers. getSegments copies the audio into an aligned [1, 1,
 * chunkSize] array and predicts. It then checks the "segments" output's type and shape, flattens
 * it to one score row per frame, and decodes each row by its best class through the powerset
 * table. Decoding first goes through an aligned scratch array from the shared memory optimizer and
 * switches to plain vectors only when that allocation fails.
 */
#include "Vokaline/Diarizer/Segmentation/SegmentationProcessor.h"

#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// The best of the frame's first seven class scores: a later class must score
// strictly higher to win, so the lowest index wins a tie (and NaN never does).
// None for a frame without scores.
std::optional<size_t> bestClass(const std::vector<float>& scores) {
    // Scores past the seventh are ignored; with fewer than seven, only those present compete.
    const size_t count = std::min(scores.size(), static_cast<size_t>(SegmentationProcessor::classCount));
    if (count == 0) return std::nullopt;
    size_t best = 0;
    for (size_t c = 1; c < count; ++c)
        if (scores[c] > scores[best]) best = c;
    return best;
}

// The output's scores as one row of seven per frame, read in logical order.
std::vector<std::vector<float>> processSegmentsOptimized(const MLMultiArray& scores) {
    const auto& shape = scores.shape();
    // The shape was checked as [1, frames, 7] before this call, so classes is seven here.
    const auto frames = static_cast<size_t>(shape[1]);
    const auto classes = static_cast<size_t>(shape[2]);
    std::vector<float> values(static_cast<size_t>(scores.count()));
    // Copying in logical order follows the strides, so row f is values[f×7 … f×7+6] whatever the
    // memory layout.
    coreml::copyLogicalElements(scores, values.data());
    std::vector<std::vector<float>> rows(frames);
    for (size_t f = 0; f < frames; ++f)
        rows[f].assign(values.begin() + static_cast<std::ptrdiff_t>(f * classes),
                       values.begin() + static_cast<std::ptrdiff_t>((f + 1) * classes));
    return rows;
}

const MLMultiArray& checkedSegmentsOutput(const coreml::MLFeatureProvider& output) {
    const auto value = output.featureValue("segments");
    const std::shared_ptr<MLMultiArray> array = value ? value->multiArrayValue() : nullptr;
    // A missing feature and a feature that is not a multi-array both end here.
    if (!array) throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    if (array->dataType() != MLMultiArrayDataType::Float32)
        throw DiarizerError::processingFailed("Unsupported segmentation output data type " +
                                              std::to_string(static_cast<int32_t>(array->dataType())));
    const auto& shape = array->shape();
    // The batch axis must be exactly 1 and the last axis 7; the frame count is free.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != SegmentationProcessor::classCount)
        throw DiarizerError::processingFailed("Unexpected segmentation output shape " + coreml::describeShape(shape));
    return *array;
}

}  // namespace

const std::array<std::vector<int>, SegmentationProcessor::classCount>& SegmentationProcessor::powerset() {
    static const std::array<std::vector<int>, classCount> table = {
        std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    return table;
}

SegmentationProcessor::SegmentationProcessor()
    : logger_("Segmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const coreml::MLModel& segmentationModel,
                                                                 int64_t chunkSize) const {
    const auto audio = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::Float32);
    // At most chunkSize samples are copied, and none for a negative chunkSize.
    const size_t copied = std::min(audioChunk.size(), static_cast<size_t>(std::max<int64_t>(chunkSize, 0)));
    memoryOptimizer_->optimizedCopy(audioChunk.first(copied), *audio, 0, false);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", audio}});
    Result result;
    result.featureProvider = segmentationModel.prediction(input);
    // The output is validated before decoding, so a bad type or shape throws before any scratch
    // allocation.
    const auto frames = processSegmentsOptimized(checkedSegmentsOutput(*result.featureProvider));
    try {
        result.segments = powersetConversionOptimized(frames, *memoryOptimizer_);
    } catch (const DiarizerError& error) {
        // Only an allocation failure switches to the vector decoder; any other error propagates.
        if (error.kind() != DiarizerError::Kind::memoryAllocationFailed) throw;
        result.segments = powersetConversionFallback(frames);
    }
    return result;
}

BinarizedSegments SegmentationProcessor::powersetConversionOptimized(const std::vector<std::vector<float>>& frames,
                                                                     const ANEMemoryOptimizer& memoryOptimizer) {
    const auto frameCount = static_cast<int64_t>(frames.size());
    const auto scratch =
        memoryOptimizer.createAlignedArray({1, frameCount, speakerCount}, MLMultiArrayDataType::Float32);
    auto* activity = static_cast<float*>(scratch->dataPointer());
    // Rows are addressed through the scratch array's frame stride, which can exceed three; speaker
    // s of frame f sits at f × stride + s.
    const int64_t frameStride = scratch->strides()[1];
    for (int64_t f = 0; f < frameCount; ++f) {
        if (const auto best = bestClass(frames[static_cast<size_t>(f)]))
            for (int speaker : powerset()[*best]) activity[f * frameStride + speaker] = 1.0f;
    }
    BinarizedSegments segments(1, std::vector<std::vector<float>>(frames.size()));
    // Only the first three values of each strided row are copied out.
    for (int64_t f = 0; f < frameCount; ++f)
        segments[0][static_cast<size_t>(f)].assign(activity + f * frameStride,
                                                   activity + f * frameStride + speakerCount);
    return segments;
}

BinarizedSegments SegmentationProcessor::powersetConversionFallback(const std::vector<std::vector<float>>& frames) {
    // Every frame starts as three zeros, so a frame without scores stays silent.
    BinarizedSegments segments(1, std::vector<std::vector<float>>(frames.size(), std::vector<float>(speakerCount)));
    for (size_t f = 0; f < frames.size(); ++f) {
        if (const auto best = bestClass(frames[f]))
            for (int speaker : powerset()[*best]) segments[0][f][static_cast<size_t>(speaker)] = 1.0f;
    }
    return segments;
}

}  // namespace vokaline
