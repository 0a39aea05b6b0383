/*
 * Helpers for greedy decoding steps: int32Row packs token ids into a [1, n] model input,
 * lastRowLogits pulls the next-token scores out of a decoder's output, and argmax picks the token.
 */
#include "Vokaline/TTS/G2P/G2PDecoderStep.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <algorithm>
#include <limits>

namespace vokaline::G2PDecoderStep {

using coreml::MLMultiArray;

std::shared_ptr<MLMultiArray> int32Row(const std::vector<std::int32_t>& values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(values.size())},
                                                coreml::MLMultiArrayDataType::Int32);
    // The array is created with exactly values.size() int32 elements, so the copy fills it.
    std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
    return array;
}

std::optional<std::vector<float>> lastRowLogits(const coreml::MLFeatureProvider& output, std::int64_t length) {
    const auto feature = output.featureValue("logits");
    if (!feature || !feature->multiArrayValue()) return std::nullopt;
    const MLMultiArray& logits = *feature->multiArrayValue();
    const auto& shape = logits.shape();
    // length must lie in 1…shape[1]; the offset below uses no batch stride, so batch 0 is read.
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < length || length < 1) return std::nullopt;
    std::vector<float> row(static_cast<size_t>(shape[2]));
    if (row.empty()) return row;
    const auto& strides = logits.strides();
    // Strides count elements, so the offset is scaled by the element's byte size: for a contiguous
    // float32 [1, 5, 40] array and length 3, strides are [200, 40, 1], giving 2 × 40 = 80
    // elements, or 320 bytes.
    const int64_t offset = (length - 1) * strides[1];
    auto* base =
        static_cast<char*>(logits.dataPointer()) + offset * static_cast<int64_t>(coreml::byteSize(logits.dataType()));
    // A one-dimensional view over the row with its own stride lets copyLogicalElements read each
    // element into a float.
    const MLMultiArray view(base, {shape[2]}, logits.dataType(), {strides[2]});
    coreml::copyLogicalElements(view, row.data());
    return row;
}

std::int32_t argmax(const std::vector<float>& values) {
    std::int32_t best = 0;
    float bestValue = -std::numeric_limits<float>::infinity();
    for (size_t index = 0; index < values.size(); ++index) {
        // Strict > keeps the first of equal maxima, and a NaN never compares greater.
        if (values[index] > bestValue) {
            bestValue = values[index];
            best = static_cast<std::int32_t>(index);
        }
    }
    return best;
}

}  // namespace vokaline::G2PDecoderStep
