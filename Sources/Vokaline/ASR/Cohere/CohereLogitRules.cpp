/*
 * Post-processes one decoder step's logits: copies the output into a float buffer, lowers the
 * scores of tokens already emitted, blocks tokens that would repeat an n-gram, and picks the
 * greedy token. Both rules edit the logits in place from the full emitted history, so their order
 * decides what argMax sees.
 */
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Detail/VectorRows.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"

#include <cmath>

namespace vokaline {

namespace {

// A finite score far below any ordinary logit, so argMax passes over a blocked id unless every
// other candidate is blocked or lower.
constexpr float blocked = -1e9f;

// Negative ids and ids past the vocabulary fail this test, and both rules skip them without error.
bool inside(std::span<const float> logits, int32_t id) { return id >= 0 && static_cast<size_t>(id) < logits.size(); }

}  // namespace

void CoherePipeline::copyLogitsFloat32(const coreml::MLMultiArray& logits, std::vector<float>& target) {
    target.resize(static_cast<size_t>(logits.count()));
    coreml::copyLogicalElements(logits, target.data());
}

void CoherePipeline::applyRepetitionPenalty(std::span<float> logits, std::span<const int32_t> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    for (size_t i = 0; i < history.size(); ++i) {
        const int32_t id = history[i];
        if (!inside(logits, id)) continue;
        bool seen = false;
        // Earlier positions are rescanned so that an id repeated in the history is penalised once,
        // not compounded. For example, history [7, 7] with penalty 2 turns logit 4 into 2, not 1.
        for (size_t j = 0; j < i && !seen; ++j) seen = history[j] == id;
        if (seen) continue;
        float& value = logits[static_cast<size_t>(id)];
        // Dividing a positive score and multiplying a negative one both make the id less likely.
        // With penalty 2, a score of 4 becomes 2 and a score of -4 becomes -8.
        value = value >= 0 ? value / penalty : value * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::span<float> logits, std::span<const int32_t> history, int n) {
    const size_t m = history.size();
    // When m + 1 < n, no full n-gram can end at the next position. For example, n = 3 needs at
    // least two history ids.
    if (n < 1 || m + 1 < static_cast<size_t>(n)) return;
    if (n == 1) {
        for (const int32_t id : history)
            if (inside(logits, id)) logits[static_cast<size_t>(id)] = blocked;
        return;
    }
    const size_t keyLength = static_cast<size_t>(n) - 1;
    // The key is the last n - 1 ids. Each earlier window equal to it names the id that followed,
    // and that id is blocked. For history [5, 6, 9, 5, 6] and n = 3, the key [5, 6] matches at j =
    // 0, so 9 is blocked.
    const std::span<const int32_t> key = history.subspan(m - keyLength);
    for (size_t j = 0; j + static_cast<size_t>(n) <= m; ++j) {
        if (!std::equal(key.begin(), key.end(), history.begin() + static_cast<std::ptrdiff_t>(j))) continue;
        const int32_t next = history[j + keyLength];
        if (inside(logits, next)) logits[static_cast<size_t>(next)] = blocked;
    }
}

std::optional<int32_t> CoherePipeline::argMax(std::span<const float> logits) {
    const int64_t index = onnxgraph::vectorArgMax(logits.data(), static_cast<int64_t>(logits.size()));
    // A negative index, which is what comes back when every value is NaN, and an index beyond
    // int32 range both give no token.
    if (index < 0 || index > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(index);
}

}  // namespace vokaline
