/*
 * Sizes a new stream's buffers up front and resets them in cleanup(). cleanup() empties the
 * vectors but keeps their capacity.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerStreamingState.h"

#include <algorithm>

namespace vokaline {

namespace {

// A negative product gives no reservation.
size_t reservedCount(int64_t frames, int dims) { return static_cast<size_t>(std::max<int64_t>(0, frames * dims)); }

}  // namespace

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<size_t>(std::max(0, config.preEncoderDims)), 0.0f) {
    spkcache.reserve(reservedCount(int64_t{config.spkcacheLen} + config.spkcacheUpdatePeriod, config.preEncoderDims));
    fifo.reserve(reservedCount(int64_t{config.fifoLen} + config.chunkLen, config.preEncoderDims));
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo.clear();
    fifoLength = 0;
    fifoPreds.reset();
    meanSilenceEmbedding.clear();
    silenceFrameCount = 0;
}

}  // namespace vokaline
