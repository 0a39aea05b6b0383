/*
 * Computes one speaker embedding per activity mask over a single audio window. The audio is
 * written once into a three-row waveform buffer. Each mask with enough total activity is written
 * into row 0 of a shared mask buffer, the model is run, and the first 256 values of its
 * "embedding" output are read. Both buffers are wrapped by one input provider built before the
 * loop, so each fillMaskBuffer call rewrites the mask the next prediction sees. Masks below the
 * threshold, and outputs without an embedding, yield 256 zeros.
 */
#include "Vokaline/Diarizer/Extraction/EmbeddingExtractor.h"

#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vokaline {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Repeats values[0, filled) through values[0, length) by doubling the filled stretch.
void repeatCyclically(float* values, size_t filled, size_t length) {
    // Requires filled >= 1, otherwise nothing is copied and the loop never ends; both callers
    // check this. The source is always the already-repeated prefix, so the pattern stays in phase:
    // filled 3, length 10 copies 3 values, then 4, giving abcabcabca.
    for (size_t count = filled; count < length;) {
        const size_t copied = std::min(length - count, count);
        std::memcpy(values + count, values, copied * sizeof(float));
        count += copied;
    }
}

// Treats the first stride as an element count into a float buffer.
float* row(const MLMultiArray& array, int64_t index) {
    return static_cast<float*>(array.dataPointer()) + index * array.strides()[0];
}

// The audio from the first element on, row after row, as much as fits; audio
// shorter than a row is repeated to fill the first row.
void fillWaveformBuffer(std::span<const float> audio, const MLMultiArray& buffer) {
    const auto width = static_cast<size_t>(buffer.shape()[1]);
    for (int64_t r = 0; r < buffer.shape()[0]; ++r) {
        const size_t start = static_cast<size_t>(r) * width;
        // Rows that start past the end of the audio are skipped and left untouched.
        if (start >= audio.size()) break;
        std::memcpy(row(buffer, r), audio.data() + start, std::min(width, audio.size() - start) * sizeof(float));
    }
    // Only the first row is repeated, and only when the audio is shorter than one row.
    if (!audio.empty() && audio.size() < width) repeatCyclically(row(buffer, 0), audio.size(), width);
}

// Mask row 0 holds the mask's first `covered` values repeated to its length;
// every other value is zero.
void fillMaskBuffer(const std::vector<float>& mask, size_t covered, const MLMultiArray& buffer) {
    const auto width = static_cast<size_t>(buffer.shape()[1]);
    // Every row is cleared on each call because the same buffer is reused across masks.
    for (int64_t r = 0; r < buffer.shape()[0]; ++r) std::fill_n(row(buffer, r), width, 0.0f);
    // Values of a mask beyond the buffer width are dropped. A shorter mask leaves the rest of row
    // 0 at zero.
    const size_t length = std::min(mask.size(), width);
    const size_t copied = std::min(covered, length);
    float* first = row(buffer, 0);
    std::copy_n(mask.begin(), copied, first);
    if (copied >= 1 && copied < length) repeatCyclically(first, copied, length);
}

// The first 256 logical values of "embedding"; none when the output is absent.
std::optional<std::vector<float>> extractEmbeddingOptimized(const coreml::MLFeatureProvider& output) {
    const auto value = output.featureValue("embedding");
    const std::shared_ptr<MLMultiArray> array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::Float32)
        throw DiarizerError::processingFailed("Unsupported embedding output data type " +
                                              std::to_string(static_cast<int32_t>(array->dataType())));
    // Fewer than 256 values throws, while a missing output returns nullopt.
    if (array->count() < static_cast<int64_t>(EmbeddingExtractor::embeddingSize))
        throw DiarizerError::processingFailed("Embedding output holds " + std::to_string(array->count()) +
                                              " values; expected at least 256");
    std::vector<float> embedding(EmbeddingExtractor::embeddingSize);
    // A contiguous array is read directly. Otherwise all logical elements are gathered first and
    // the first 256 are kept.
    if (array->isContiguous()) {
        std::memcpy(embedding.data(), array->dataPointer(), embedding.size() * sizeof(float));
    } else {
        std::vector<float> all(static_cast<size_t>(array->count()));
        coreml::copyLogicalElements(*array, all.data());
        std::copy_n(all.begin(), embedding.size(), embedding.begin());
    }
    return embedding;
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<coreml::MLModel> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
    // The mask buffer width comes from the first mask only.
    if (masks.empty()) return {};
    const auto frames = static_cast<int64_t>(masks.front().size());
    const auto waveform = memoryOptimizer_.createAlignedArray({3, windowSamples}, MLMultiArrayDataType::Float32);
    const auto mask = memoryOptimizer_.createAlignedArray({3, frames}, MLMultiArrayDataType::Float32);
    fillWaveformBuffer(audio, *waveform);
    // The frames the audio covers, F × n ÷ 160000 to the nearest frame.
    const auto samples = static_cast<int64_t>(audio.size());
    // The result is rounded to the nearest frame and capped at the frame count. For example, 589
    // frames with audio half a window long give (589 × W/2 + W/2) ÷ W = 295.
    const auto covered = static_cast<size_t>(
        samples >= windowSamples ? frames
                                 : std::min<int64_t>(frames, (frames * samples + windowSamples / 2) / windowSamples));

    const ZeroCopyDiarizerFeatureProvider input({{"waveform", waveform}, {"mask", mask}});
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto& speakerMask : masks) {
        const float sum = std::accumulate(speakerMask.begin(), speakerMask.end(), 0.0f);
        // An empty mask sums to zero, so with a positive threshold it yields zeros without running
        // the model.
        if (sum < minActivityThreshold || (speakerMask.empty() && minActivityThreshold > 0)) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        fillMaskBuffer(speakerMask, covered, *mask);
        // Reads the waveform and mask buffers through the shared provider, so it must run after
        // fillMaskBuffer.
        const auto output = wespeakerModel_->prediction(input);
        auto embedding = extractEmbeddingOptimized(*output);
        // A model output without an "embedding" feature still adds a zero vector, keeping one
        // entry per mask in mask order.
        embeddings.push_back(embedding ? std::move(*embedding) : std::vector<float>(embeddingSize, 0.0f));
    }
    return embeddings;
}

}  // namespace vokaline
