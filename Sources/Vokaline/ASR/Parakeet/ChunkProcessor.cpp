/*
 * Transcribes audio longer than one window by splitting it into overlapping chunks, decoding them
 * concurrently and joining their tokens. process picks a layout and a start plan, which is either
 * a fixed stride grid or starts moved onto low-energy frame boundaries. Each chunk's buffer is
 * read just before it goes to a free worker from a pool of recognizer clones. waitForOne collects
 * finished chunks on the calling thread, and assemble merges the per-chunk token lists in chunk
 * order into one result. Dual-decode arbitration for v3 without mel context skips this loop
 * entirely.
 */
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/Shared/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vokaline {

namespace {

constexpr int64_t frame = ASRConstants::samplesPerEncoderFrame;
constexpr int64_t window = ASRConstants::maxModelSamples;
constexpr int64_t keptOverlap = 7680;  // 6 frames a moved start always leaves to the previous chunk

// Truncates to a whole number of frames, so with 1280-sample frames 3000 becomes 2560.
int64_t roundedDown(int64_t samples) { return samples / frame * frame; }

// Outcome of one boundary search: the lowest-energy candidate start, its energy, and the median
// energy over every candidate scored.
struct Search {
    std::optional<int64_t> best;
    float bestEnergy = 0;
    float median = 0;
};

bool searchSucceeds(const Search& search, float factor) {
    if (!search.best) return false;
    return search.median > 0 ? search.bestEnergy <= factor * search.median : search.bestEnergy <= 0;
}

}  // namespace

// The seam merger is built from the same overlap length that sets the stride.
ChunkProcessor::ChunkProcessor(const AudioSampleSource& sampleSource, int64_t totalSamples, AppLogger logger,
                               double overlapSeconds, int64_t melContextSamples, int noMelWarmupPrefixFrames)
    : sampleSource_(sampleSource),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames),
      merger_(overlapSeconds) {}

// The chunk fills the window minus any mel context and 160 more samples, is floored to whole
// frames and is at least one frame. The stride is the chunk minus the overlap. A warm-up prefix
// applies only to v3 without mel context.
ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    const int64_t context = melChunkContext ? melContextSamples_ : 0;
    layout.chunkSamples = roundedDown(std::max(window - context - 160, frame));
    layout.strideSamples = roundedDown(std::max(layout.chunkSamples - overlapSamples(layout.chunkSamples), frame));
    layout.melContextSamples = context;
    layout.warmupPrefixSamples =
        !melChunkContext && modelVersion == AsrModelVersion::v3 ? int64_t{noMelWarmupPrefixFrames_} * frame : 0;
    return layout;
}

// Seconds are converted at a fixed 16000 samples per second and capped at half the chunk, so the
// stride is never below half a chunk. For example, 2.0 s gives 32000, and a 40000-sample chunk
// caps it at 20000.
int64_t ChunkProcessor::overlapSamples(int64_t chunkSamples) const {
    const auto wanted = static_cast<int64_t>(overlapSeconds_ * 16000);
    return roundedDown(std::min(wanted, chunkSamples / 2));
}

// Start 0 is always present, even for empty audio. A non-positive stride yields only that start.
std::vector<ChunkStartDecision> ChunkProcessor::regularChunkStarts(int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts = {{0, false}};
    for (int64_t start = strideSamples; strideSamples > 0 && start < totalSamples_; start += strideSamples)
        starts.push_back({start, false});
    return starts;
}

// A reversed or empty range returns an empty vector without touching the source.
std::vector<float> ChunkProcessor::read(int64_t from, int64_t to) const {
    std::vector<float> samples(static_cast<size_t>(std::max<int64_t>(to - from, 0)), 0.0f);
    if (!samples.empty()) sampleSource_.copySamples(samples.data(), from, static_cast<int64_t>(samples.size()));
    return samples;
}

// Mean square energy, not RMS, accumulated in double precision; an empty range scores 0.
float ChunkProcessor::energy(int64_t from, int64_t to) const {
    const std::vector<float> samples = read(from, to);
    if (samples.empty()) return 0;
    double sum = 0;
    for (float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(sum / static_cast<double>(samples.size()));
}

// The window is clipped to the audio, so near either end fewer samples are averaged.
float ChunkProcessor::boundaryEnergyScore(int64_t centre, int64_t halfWindowSamples) const {
    return energy(std::max<int64_t>(centre - halfWindowSamples, 0),
                  std::min(centre + halfWindowSamples, totalSamples_));
}

// Checks ten consecutive 320-sample blocks. It returns true at the first block whose RMS is not
// below 0.003, or on reaching the end of the audio, and false only if all ten blocks are quieter.
bool ChunkProcessor::shouldUseWarmupPrefix(int64_t start) const {
    for (int64_t offset = 0; offset < 3200; offset += 320) {
        const int64_t position = start + offset;
        if (position >= totalSamples_) return true;
        const std::vector<float> samples = read(position, std::min(position + 320, totalSamples_));
        double sum = 0;
        for (float sample : samples) sum += static_cast<double>(sample) * sample;
        // samples is never empty here, because position is below the total, so the division is by
        // at least 1.
        const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
        if (!(rms < 0.003)) return true;  // loud enough, or not a number
    }
    return false;
}

// For each grid target, tries frame-aligned starts near it. A candidate must lie after the
// previous start and no later than latest, so consecutive chunks still share at least keptOverlap
// samples. Each candidate is scored by the energy within one frame on either side of it.
std::vector<ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                                          bool canUseWarmupPrefix) const {
    std::vector<ChunkStartDecision> starts = {{0, false}};
    const int64_t total = totalSamples_;
    // Audio that fits within one stride, or a non-positive stride, gives a single chunk at 0.
    if (total <= strideSamples || strideSamples <= 0) return starts;
    int64_t previous = 0;
    for (int64_t target = strideSamples; target < total; target += strideSamples) {
        const int64_t targetFrame = target / frame;
        const int64_t lastFrame = (total - 1) / frame;
        const int64_t latest = previous + chunkSamples - keptOverlap;
        // Used when no quiet boundary is found: the target snapped to a frame, at least one frame
        // past the previous start, and capped at latest.
        const int64_t fallback = std::min(latest, std::max(previous + frame, targetFrame * frame));
        const auto search = [&](int64_t radius) {
            Search result;
            std::vector<float> energies;
            // k starts at 1, so sample 0 is never proposed again.
            for (int64_t k = std::max<int64_t>(targetFrame - radius, 1); k <= std::min(targetFrame + radius, lastFrame);
                 ++k) {
                const int64_t start = k * frame;
                if (start <= previous || start > latest) continue;
                const float score = energy(std::max<int64_t>(start - frame, 0), std::min(start + frame, total));
                energies.push_back(score);
                if (!result.best || score < result.bestEnergy) {
                    result.best = start;
                    result.bestEnergy = score;
                }
            }
            if (!energies.empty()) {
                std::sort(energies.begin(), energies.end());
                // For an even count this takes the upper of the two middle values.
                result.median = energies[energies.size() / 2];
            }
            return result;
        };

        int64_t start = fallback;
        bool warmup = false;
        // First a wide search of ±50 frames with a strict 5% test; only if that fails, a narrow
        // search of ±6 frames with a looser 35% test.
        const Search wide = search(50);
        if (searchSucceeds(wide, 0.05f)) {
            start = *wide.best;
            if (canUseWarmupPrefix) {
                warmup = shouldUseWarmupPrefix(start);
                const int64_t endProbe = start + chunkSamples - keptOverlap;
                // If the quiet start is earlier than the fallback and both the fallback boundary
                // and the chunk's would-be end score above 80% of the median, the grid fallback is
                // used and the warm-up prefix is dropped.
                if (wide.median > 0 && warmup && start < fallback && endProbe < total) {
                    const float threshold = 0.8f * wide.median;
                    if (boundaryEnergyScore(fallback, frame) > threshold &&
                        boundaryEnergyScore(endProbe, frame) > threshold) {
                        start = fallback;
                        warmup = false;
                    }
                }
            }
        } else {
            const Search narrow = search(6);
            if (searchSucceeds(narrow, 0.35f)) start = *narrow.best;
        }
        // Keeps starts strictly increasing when no candidate or fallback advances. A result equal
        // to total ends the dispatch loop in process.
        if (start <= previous) start = std::min(previous + strideSamples, total);
        starts.push_back({start, warmup});
        previous = start;
    }
    return starts;
}

// Index 0 is the recognizer itself. If any clone cannot be made, the whole pool is refused, and
// process then falls back to the recognizer alone.
std::optional<std::vector<std::shared_ptr<AsrManager>>> ChunkProcessor::makeWorkerPool(
    const std::shared_ptr<AsrManager>& recognizer, int count) const {
    if (count < 1) return std::nullopt;
    std::vector<std::shared_ptr<AsrManager>> pool = {recognizer};
    if (count == 1) return pool;
    for (int worker = 1; worker < count; ++worker) {
        if (!recognizer->asrModels() && !recognizer->exportModels()) return std::nullopt;
        auto clone = recognizer->makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.push_back(std::move(clone));
    }
    logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.size()));
    return pool;
}

// The buffer is zero-padded to the model length, while originalLength keeps the real count.
// actualAudioFrames rounds up the frames after the context: with 1280-sample frames, 30000 samples
// and 1280 of context give ceil(22.44) = 23.
std::vector<DecodedToken> ChunkProcessor::decodeChunk(AsrManager& worker, ChunkRequest request, int decoderLayers,
                                                      int64_t maxModelSamples, std::optional<Language> language,
                                                      std::stop_token stop) {
    // Each chunk gets a fresh decoder state, so chunks are independent and may finish in any
    // order.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    if (request.buffer.empty()) return {};
    const auto count = static_cast<int64_t>(request.buffer.size());
    if (count < maxModelSamples) request.buffer.resize(static_cast<size_t>(maxModelSamples), 0.0f);

    WindowOptions options;
    options.originalLength = static_cast<int>(count);
    options.actualAudioFrames =
        static_cast<int>(std::ceil(static_cast<double>(count - request.contextSamples) / static_cast<double>(frame)));
    options.contextFrameAdjustment = static_cast<int>(request.contextSamples / frame);
    options.isLastChunk = request.isLastChunk;
    // With a warm-up, timing counts from the buffer start, and tokens before the chunk's own start
    // frame are suppressed.
    options.globalFrameOffset = static_cast<int>((request.warmup ? request.bufferStart : request.start) / frame);
    options.language = language;
    if (request.warmup) {
        options.emitTokensAfterGlobalFrame = static_cast<int>(request.start / frame);
        options.initialTimeIndexOverride = 0;
    }
    const auto decoded = worker.executeMLInferenceWithTimings(request.buffer, options, state, std::move(stop));
    const TdtHypothesis& h = decoded.hypothesis;
    // An empty hypothesis or encoder output gives no tokens rather than an error.
    if (h.ySequence.empty() || decoded.encoderSequenceLength == 0) return {};
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    // Durations are optional; if their count differs from the tokens', each duration is 0.
    const bool durationsKnown = h.tokenDurations.size() == h.ySequence.size();
    std::vector<DecodedToken> tokens;
    tokens.reserve(h.ySequence.size());
    for (size_t k = 0; k < h.ySequence.size(); ++k)
        tokens.push_back(
            {h.ySequence[k], h.timestamps[k], h.tokenConfidences[k], durationsKnown ? h.tokenDurations[k] : 0});
    return tokens;
}

ASRResult ChunkProcessor::process(const std::shared_ptr<AsrManager>& recognizer,
                                  std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const {
    const ASRConfig& config = recognizer->config();
    // A pool that cannot be built is replaced by the recognizer alone.
    const auto pool = makeWorkerPool(recognizer, recognizer->parallelChunkConcurrency())
                          .value_or(std::vector<std::shared_ptr<AsrManager>>{recognizer});
    const std::optional<AsrModelVersion> version = recognizer->modelVersion();
    // tdtCtc110m decodes with one decoder layer; every other version decodes with two.
    const int layers = version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    if (config.dualDecodeArbitration && !config.melChunkContext && version == AsrModelVersion::v3)
        return processWithDualDecodeArbitration(recognizer, pool, layers, window, startTime, progressHandler, language,
                                                stop);

    const ChunkLayout layout = chunkLayout(config.melChunkContext, version);
    // The silence-aligned plan is used for v3 without mel context, or whenever a warm-up prefix is
    // configured; otherwise the fixed grid is used.
    const std::vector<ChunkStartDecision> plan =
        (version == AsrModelVersion::v3 && !config.melChunkContext) || layout.warmupPrefixSamples >= 1
            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0)
            : regularChunkStarts(layout.strideSamples);

    struct Completion {
        size_t index;
        size_t worker;
        std::vector<DecodedToken> tokens;
        std::exception_ptr error;
    };
    // One slot per dispatched chunk, filled by chunk index, so chunks that finish out of order
    // still assemble in order.
    std::vector<std::optional<std::vector<DecodedToken>>> chunks;
    // Indices of pool entries not running a chunk; a worker never holds more than one chunk at
    // once.
    std::deque<size_t> freeWorkers;
    for (size_t worker = 0; worker < pool.size(); ++worker) freeWorkers.push_back(worker);
    size_t inFlight = 0;
    std::mutex mutex;
    std::condition_variable_any finished;
    std::deque<Completion> completions;
    // Declared last: leaving early cancels the chunks still running and waits for them.
    platform::TaskGroup group({.concurrencyLimit = pool.size(), .stopToken = stop});

    // Blocks until one chunk has finished, then stores its tokens and frees its worker.
    // Cancellation stops and awaits the group, then throws CancellationError. A chunk's error is
    // rethrown after the other chunks have been stopped, with their own errors discarded.
    const auto waitForOne = [&] {
        if (inFlight == 0) return;
        Completion completion;
        {
            std::unique_lock lock(mutex);
            // A chunk no worker has taken yet is decoded here: this thread may
            // itself be the pool's only free worker.
            while (completions.empty()) {
                lock.unlock();
                const bool ranOne = group.runOnePending();
                lock.lock();
                if (ranOne) continue;
                // Returns false only when stop is requested before any completion arrives.
                if (!finished.wait(lock, stop, [&] { return !completions.empty(); })) {
                    lock.unlock();
                    group.cancel();
                    group.wait();
                    throw platform::CancellationError();
                }
            }
            completion = std::move(completions.front());
            completions.pop_front();
        }
        --inFlight;
        if (completion.error) {
            // The others are stopped and awaited first; then the chunk's own error.
            group.cancel();
            try {
                group.wait();
            } catch (...) {}
            std::rethrow_exception(completion.error);
        }
        chunks[completion.index] = std::move(completion.tokens);
        freeWorkers.push_back(completion.worker);
    };

    const int64_t total = totalSamples_;
    ChunkStartDecision decision = plan.front();
    size_t index = 0;
    // A planned start at or past the end of the audio ends dispatching.
    while (decision.start < total) {
        throwIfCancelled(stop);
        const int64_t start = decision.start;
        // Only chunks after the first take a warm-up, and it never reaches before sample 0. For
        // example, start 5000 with a 6400-sample prefix gives a 5000-sample warm-up.
        const int64_t warmup = index > 0 && decision.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
        // The chunk's own span shrinks by the warm-up, so the whole buffer stays within
        // chunkSamples.
        const int64_t span = std::max(layout.chunkSamples - warmup, frame);
        const int64_t end = start + span;
        const int64_t clampedEnd = std::min(end, total);
        const bool last = end >= total;
        // Mel context and warm-up never apply to the same chunk; the buffer begins at whichever
        // reaches further back.
        const int64_t context = index > 0 && warmup < 1 ? layout.melContextSamples : 0;
        const int64_t bufferStart = start - std::max(warmup, context);
        ChunkRequest request{read(bufferStart, clampedEnd), context, start, bufferStart, warmup >= 1, last};

        if (freeWorkers.empty()) waitForOne();
        const size_t worker = freeWorkers.front();
        freeWorkers.pop_front();
        // The slot is added before spawning, so the chunk's index is valid when its completion is
        // stored.
        chunks.emplace_back();
        ++inFlight;
        // The task records any exception in its completion instead of throwing, so waitForOne
        // handles errors in dispatch order.
        group.spawn([&, worker, chunk = index, request = std::move(request)](std::stop_token childStop) mutable {
            Completion completion{chunk, worker, {}, nullptr};
            try {
                completion.tokens = decodeChunk(*pool[worker], std::move(request), layers, window, language, childStop);
            } catch (...) {
                completion.error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                completions.push_back(std::move(completion));
            }
            finished.notify_all();
        });
        ++index;
        if (last) break;
        if (progressHandler)
            progressHandler(std::clamp(static_cast<double>(clampedEnd) / static_cast<double>(total), 0.0, 1.0));
        // Once the plan runs out, chunks continue on the stride grid from the last start.
        decision = index < plan.size() ? plan[index] : ChunkStartDecision{start + layout.strideSamples, false};
        // A worker is freed before the next chunk is read, so no more buffers are held than there
        // are workers.
        if (freeWorkers.empty() && inFlight > 0) waitForOne();
    }
    while (inFlight > 0) {
        throwIfCancelled(stop);
        waitForOne();
    }
    // All completions have been collected; this only joins the finished tasks.
    group.wait();
    return assemble(*recognizer, chunks, startTime);
}

// A single chunk is just sorted by timestamp. Several chunks are merged pairwise, left to right,
// into a running list, then sorted and cleared of duplicate words at the seams. No chunks give an
// empty result.
ASRResult ChunkProcessor::assemble(AsrManager& recognizer,
                                   const std::vector<std::optional<std::vector<DecodedToken>>>& chunks,
                                   std::chrono::steady_clock::time_point startTime) const {
    std::vector<const std::vector<DecodedToken>*> lists;
    for (const auto& chunk : chunks)
        if (chunk) lists.push_back(&*chunk);
    std::vector<DecodedToken> tokens;
    const auto byTimestamp = [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; };
    if (lists.size() == 1) {
        tokens = *lists.front();
        std::stable_sort(tokens.begin(), tokens.end(), byTimestamp);
    } else if (lists.size() > 1) {
        // Token ids safe to splice at and case-variant groups are computed once from the
        // vocabulary and reused for every seam.
        const auto vocabulary = recognizer.vocabulary();
        const auto safe = SeamMerger::spliceSafeTokenIds(*vocabulary);
        const auto variants = SeamMerger::caseVariantCanonicalIds(*vocabulary);
        tokens = *lists.front();
        for (size_t i = 1; i < lists.size(); ++i) tokens = merger_.mergeChunks(tokens, *lists[i], safe, variants);
        std::stable_sort(tokens.begin(), tokens.end(), byTimestamp);
        tokens = merger_.collapseSeamWordDuplicates(tokens, *vocabulary);
    }
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const DecodedToken& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    // Wall-clock seconds since startTime, which the caller sets, so it can include work done
    // before this call.
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return recognizer.resultFromTokens(ids, timestamps, confidences, durations,
                                       static_cast<double>(totalSamples_) / recognizer.config().sampleRate,
                                       processingTime);
}

}  // namespace vokaline
