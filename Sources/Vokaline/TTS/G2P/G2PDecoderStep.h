#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace coreml {
class MLFeatureProvider;
class MLMultiArray;
}  // namespace coreml

// Pieces shared by the grapheme-to-phoneme models' greedy decoders.
namespace vokaline::G2PDecoderStep {

// An int32 [1, n] array holding the values.
std::shared_ptr<coreml::MLMultiArray> int32Row(const std::vector<std::int32_t>& values);

// The last row's logits [0, length − 1, ·] of the output "logits", read through
// the runtime whatever the element type and layout; none unless "logits" is a
// multi-array of shape [≥ 1, ≥ length, V].
std::optional<std::vector<float>> lastRowLogits(const coreml::MLFeatureProvider& output, std::int64_t length);

// The first index of the largest value; NaN never wins, and an empty row gives 0.
std::int32_t argmax(const std::vector<float>& values);

}  // namespace vokaline::G2PDecoderStep
