#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"
#include "Vokaline/Diarizer/Sortformer/StreamingUpdateResult.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// Carries a stream's model memory from one chunk to the next: the chunk's core
// frames enter the FIFO, the oldest FIFO frames spill into the speaker cache,
// silent spilled frames feed the mean silence embedding, and a cache grown past
// spkcacheLen is compressed back to the frames that represent each speaker
// best plus that speaker's silence rows. A plain value holding no lock; it
// keeps a spare cache buffer that compressions swap with the state's, so a
// stream's updates allocate nothing large, and one instance serves one caller
// at a time.
class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(const SortformerConfig& config);

    // chunk: the chunk's embeddings (left context, core, right context),
    // preEncoderDims values per frame. preds: the model's predictions for the
    // cache rows, the FIFO rows and then the chunk's rows, numSpeakers values
    // per frame. Throws SortformerError; on failure the state is unchanged,
    // except that fifoPreds has taken the model's newest FIFO predictions once
    // those were read.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, int64_t leftContext, int64_t rightContext);

    // 1 / (1 + e^-x) of every value, in order.
    static std::vector<float> applySigmoid(std::span<const float> values);

    const SortformerConfig& config() const { return config_; }

private:
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, int64_t frameCount) const;
    void compressSpkcache(SortformerStreamingState& state);

    AppLogger logger_;
    SortformerConfig config_;
    // The compressed cache and its predictions are gathered here, then swapped in.
    std::vector<float> spareCache_;
    std::vector<float> sparePredictions_;
};

}  // namespace vokaline
