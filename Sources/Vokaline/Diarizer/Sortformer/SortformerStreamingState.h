#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vokaline {

// The model's memory of one stream: the speaker cache and the FIFO of
// pre-encoder embeddings (frame-major, preEncoderDims values per frame) with
// their speaker probabilities, and the running mean of silent embeddings.
// Only the streaming update writes it, apart from creation and cleanup().
struct SortformerStreamingState {
    std::vector<float> spkcache;
    int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    int64_t silenceFrameCount = 0;

    // An empty state with room for a full cache plus one spill and a full
    // FIFO plus one chunk, so updates never grow the arrays.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything, the mean included (it is not zero-filled).
    void cleanup();
};

}  // namespace vokaline
