/*
 * Runs the per-chunk update as five ordered steps over one flat predictions array, whose rows run
 * cache, then FIFO, then chunk. The steps refresh the stored FIFO probabilities, cut the core out
 * of the chunk embeddings, push it into the FIFO, and move the oldest FIFO frames into the speaker
 * cache once the FIFO is longer than fifoLen. Frames leaving the FIFO update the silence mean
 * before they are copied. A cache longer than spkcacheLen is rebuilt by compressSpkcache from
 * scores ranked by the sortformer helper functions. The checks in steps 1 to 3 throw before the
 * FIFO embeddings or the cache are touched.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerStateUpdater.h"

#include "Vokaline/Diarizer/Sortformer/SortformerCacheCompression.h"
#include "Vokaline/Diarizer/Sortformer/SortformerError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vokaline {

namespace {

// Boost amounts passed to boostTopKScores; the strong picks get twice the weak picks' amount.
constexpr float ln2 = 0.6931472f;
constexpr float twoLn2 = 1.3862944f;

// Counts are in floats: a label ending in ": ", with needed 96 and available 90, reads "...: 96 >
// 90".
std::string shortfall(const char* what, int64_t needed, size_t available) {
    return std::string(what) + std::to_string(needed) + " > " + std::to_string(available);
}

// Half-open [begin, end) in float indices, not frames, so callers multiply frame counts by S or D
// first.
std::span<const float> slice(std::span<const float> values, int64_t begin, int64_t end) {
    return values.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

void append(std::vector<float>& to, std::span<const float> values) {
    to.insert(to.end(), values.begin(), values.end());
}

// Copies `count` values from `from` at `offset`, leaving zeros where `from` ends.
void copyAvailable(std::span<const float> from, int64_t offset, float* to, int64_t count) {
    // available is size − offset, limited to 0..count: size 10, offset 8, count 4 gives 2, and an
    // offset past the end gives 0. Slots beyond that are not written, so the destination must
    // already hold zeros, as compressSpkcache's buffers do.
    const int64_t available = std::clamp<int64_t>(static_cast<int64_t>(from.size()) - offset, 0, count);
    if (available > 0) std::copy_n(from.begin() + offset, available, to);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger_("SortformerStateUpdater"), config_(config) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int64_t leftContext,
                                                              int64_t rightContext) {
    if (leftContext < 0 || rightContext < 0) {
        throw SortformerError::invalidState("leftContext and rightContext must not be negative, got " +
                                            std::to_string(leftContext) + " and " + std::to_string(rightContext));
    }
    // Lengths are captured at entry because steps 4 and 5 change the state, while every offset
    // into preds follows the layout the model saw.
    const int64_t S = config_.numSpeakers;
    const int64_t D = config_.preEncoderDims;
    const int64_t cacheLength = state.spkcacheLength;
    const int64_t fifoLength = state.fifoLength;

    // 1. The model's newest predictions for the FIFO frames replace the stored ones.
    if (fifoLength > 0) {
        // The FIFO rows follow the cache rows: S = 4, cache 10 and FIFO 5 put them at floats [40,
        // 60).
        const int64_t need = S * (cacheLength + fifoLength);
        if (static_cast<int64_t>(preds.size()) < need) {
            throw SortformerError::insufficientPredsLength(
                shortfall("Not enough predictions for FIFO in streaming update: ", need, preds.size()));
        }
        const auto refreshed = slice(preds, S * cacheLength, need);
        // assign reuses the existing vector's capacity.
        if (state.fifoPreds)
            state.fifoPreds->assign(refreshed.begin(), refreshed.end());
        else
            state.fifoPreds.emplace(refreshed.begin(), refreshed.end());
    }

    // 2. The core embeddings.
    const int64_t frames = static_cast<int64_t>(chunk.size()) / D;
    // Integer division drops a trailing partial frame. 9 frames with left 1 and right 2 leave a
    // core of 6.
    const int64_t core = frames - leftContext - rightContext;
    if (core < 0) {
        throw SortformerError::insufficientChunkLength(shortfall(
            "Not enough chunk embeddings for streaming update: ", (leftContext + rightContext) * D, chunk.size()));
    }
    const int64_t coreEnd = (leftContext + core) * D;
    if (static_cast<int64_t>(chunk.size()) < coreEnd) {
        throw SortformerError::insufficientChunkLength(
            shortfall("Not enough chunk embeddings for streaming update: ", coreEnd, chunk.size()));
    }
    // Only the core is stored in the state; the context frames are not.
    const auto coreEmbeddings = slice(chunk, leftContext * D, coreEnd);

    // 3. The chunk's predictions.
    const int64_t base = cacheLength + fifoLength;
    // With S = 4, base 15, left 1, core 6 and right 2: start 64, end 88 and tentativeEnd 96, so
    // confirmed is [64, 88) and tentative is [88, 96).
    const int64_t start = S * (base + leftContext);
    const int64_t end = S * (base + leftContext + core);
    const int64_t tentativeEnd = S * (base + leftContext + core + rightContext);
    const int64_t available = static_cast<int64_t>(preds.size());
    // Both shortfalls throw. The comparison with end only picks the message, naming the confirmed
    // rows when even those are missing.
    if (available < tentativeEnd) {
        if (available < end) {
            throw SortformerError::insufficientPredsLength(
                shortfall("Not enough predictions for chunk in streaming update: ", end, preds.size()));
        }
        throw SortformerError::insufficientPredsLength(shortfall(
            "Not enough predictions for tentative predictions in streaming update: ", tentativeEnd, preds.size()));
    }
    const auto confirmed = slice(preds, start, end);
    const auto tentative = slice(preds, end, tentativeEnd);

    // 4. The core enters the FIFO.
    append(state.fifo, coreEmbeddings);
    state.fifoLength = fifoLength + core;
    if (state.fifoPreds) {
        append(*state.fifoPreds, confirmed);
    } else {
        state.fifoPreds = std::vector<float>(confirmed.begin(), confirmed.end());
    }

    // 5. An overfull FIFO spills its oldest frames into the speaker cache.
    if (state.fifoLength > config_.fifoLen) {
        // At least spkcacheUpdatePeriod frames leave, more if the overflow is larger, never more
        // than the FIFO holds. With fifoLen 20 and period 8, 23 frames gives max(8, 3) = 8
        // leaving; 40 frames gives 20 leaving.
        const int64_t pop = std::min<int64_t>(
            state.fifoLength, std::max<int64_t>(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        std::vector<float>& fifoPreds = *state.fifoPreds;
        // Float counts are capped at what the vectors hold, in case the stored lengths and the
        // data disagree.
        const int64_t popEmbCount = std::min<int64_t>(pop * D, static_cast<int64_t>(state.fifo.size()));
        const int64_t popPredCount = std::min<int64_t>(pop * S, static_cast<int64_t>(fifoPreds.size()));
        // The leaving frames are read where they stand, then dropped from the FIFO.
        const std::span<const float> popEmbs(state.fifo.data(), static_cast<size_t>(popEmbCount));
        const std::span<const float> popPreds(fifoPreds.data(), static_cast<size_t>(popPredCount));

        updateSilenceProfile(state, popEmbs, popPreds, pop);

        append(state.spkcache, popEmbs);
        state.spkcacheLength += pop;
        const bool compressing = state.spkcacheLength > config_.spkcacheLen;
        // spkcachePreds is created at the first compression. Until then no cache probabilities are
        // kept, because preds carries the cache rows on every call.
        if (state.spkcachePreds) {
            append(*state.spkcachePreds, popPreds);
        } else if (compressing) {
            // The first time: the model's rows for the cache as it stood at entry.
            const auto cacheRows = slice(preds, 0, S * cacheLength);
            state.spkcachePreds.emplace(cacheRows.begin(), cacheRows.end());
            append(*state.spkcachePreds, popPreds);
        }

        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popEmbCount);
        state.fifoLength -= pop;
        fifoPreds.erase(fifoPreds.begin(), fifoPreds.begin() + popPredCount);

        if (compressing) compressSpkcache(state);
    }

    // Copies are returned because the spans point into the caller's preds.
    return {std::vector<float>(confirmed.begin(), confirmed.end()),
            std::vector<float>(tentative.begin(), tentative.end()), static_cast<int>(S)};
}

// A frame counts as silent when its speaker probabilities sum to less than silenceThreshold. Each
// silent embedding enters the mean with weight 1/(n + 1), so the mean is the plain average of
// every silent frame since creation or cleanup.
void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, int64_t frameCount) const {
    const int64_t S = config_.numSpeakers;
    const int64_t D = config_.preEncoderDims;
    // cleanup() empties the mean, so it is refilled with D zeros before it is used.
    if (static_cast<int64_t>(state.meanSilenceEmbedding.size()) < D) {
        state.meanSilenceEmbedding.resize(static_cast<size_t>(D), 0.0f);
    }
    for (int64_t i = 0; i < frameCount; ++i) {
        float sum = 0.0f;
        for (int64_t s = 0; s < S; ++s) {
            const int64_t index = i * S + s;
            // Probabilities missing from preds count as zero, so a frame without rows reads as
            // silent whenever the threshold is positive.
            if (index < static_cast<int64_t>(preds.size())) sum += preds[static_cast<size_t>(index)];
        }
        // Written as !(sum < threshold) so that a NaN sum counts as speech.
        if (!(sum < config_.silenceThreshold)) continue;
        const float n = static_cast<float>(state.silenceFrameCount);
        for (int64_t j = 0; j < D; ++j) {
            const int64_t index = i * D + j;
            if (index >= static_cast<int64_t>(embs.size())) break;
            float& mean = state.meanSilenceEmbedding[static_cast<size_t>(j)];
            // With n = 2, mean 0.5 and a new value 1.1, the mean becomes (1.0 + 1.1) / 3 = 0.7.
            mean = (mean * n + embs[static_cast<size_t>(index)]) / (n + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

// Cuts N cache frames down to exactly C rows. Each frame's probabilities are scored and low scores
// disabled. Frames at index C and above, the newest, get scoresBoostLatest, and the strong and
// weak top-K picks are boosted before topKIndices chooses C slots.
void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) {
    if (!state.spkcachePreds) return;
    const int S = config_.numSpeakers;
    const int64_t D = config_.preEncoderDims;
    const int64_t C = config_.spkcacheLen;
    const int64_t P = config_.spkcacheSilFramesPerSpk;
    const int64_t N = state.spkcacheLength;
    const std::vector<float>& cachePreds = *state.spkcachePreds;

    const sortformer::CompressionQuotas quotas = sortformer::compressionQuotas(config_);
    const int64_t strongK = quotas.strongK;
    const int64_t weakK = quotas.weakK;
    const int64_t minPos = quotas.minPos;

    std::vector<float> scores = sortformer::logPredScores(cachePreds, N, S, config_.predScoreThreshold);
    sortformer::disableLowScores(cachePreds, scores, N, S, minPos);
    // With C = 188 and N = 196, frames 188 to 195 get the boost.
    for (int64_t t = C; t < N; ++t) {
        for (int s = 0; s < S; ++s) scores[static_cast<size_t>(t * S + s)] += config_.scoresBoostLatest;
    }
    if (S > 0 && N > 0) {
        if (strongK > 0) sortformer::boostTopKScores(scores, N, S, strongK, twoLn2);
        if (weakK > 0) sortformer::boostTopKScores(scores, N, S, weakK, ln2);
    }
    // Appends P padding frames holding +infinity for every speaker, so topKIndices sees N + P
    // frames; N = 196 and P = 3 give 199·S scores.
    scores.resize(static_cast<size_t>((N + P) * S), std::numeric_limits<float>::infinity());
    const sortformer::TopKIndices chosen = sortformer::topKIndices(scores, N + P, S, C, P, config_.maxIndex);

    // Room for the next spill, as the state had on creation.
    std::vector<float>& cache = spareCache_;
    // Reserving C + spkcacheUpdatePeriod frames lets the buffer, once swapped into the state, take
    // the next spill without reallocating.
    cache.reserve(static_cast<size_t>((C + config_.spkcacheUpdatePeriod) * D));
    cache.assign(static_cast<size_t>(C * D), 0.0f);
    std::vector<float>& predictions = sparePredictions_;
    predictions.assign(static_cast<size_t>(C * S), 0.0f);
    for (int64_t j = 0; j < C; ++j) {
        float* embedding = cache.data() + j * D;
        // A disabled slot gets the mean silence embedding, and its probabilities stay zero.
        if (chosen.isDisabled[static_cast<size_t>(j)]) {
            copyAvailable(state.meanSilenceEmbedding, 0, embedding, D);
            continue;
        }
        const int64_t frame = chosen.indices[static_cast<size_t>(j)];
        // An index at or past N names a padding frame, and its slot stays all zeros.
        if (frame >= N) continue;
        copyAvailable(state.spkcache, frame * D, embedding, D);
        copyAvailable(cachePreds, frame * S, predictions.data() + j * S, S);
    }
    // Swapping hands the old cache and prediction buffers to the spares, so the next compression
    // reuses their memory.
    std::swap(state.spkcache, cache);
    state.spkcacheLength = C;
    std::swap(*state.spkcachePreds, predictions);
}

// 0 gives 0.5 and 2 about 0.881. Very negative inputs drive exp to infinity and the result to 0.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(), [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return result;
}

}  // namespace vokaline
