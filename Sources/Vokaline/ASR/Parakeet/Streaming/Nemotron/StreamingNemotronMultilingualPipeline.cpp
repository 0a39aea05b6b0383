// One chunk of the multilingual recognizer's stream: the RMS gate, the
// preprocessor or the result prepared ahead, the encoder, the next chunk
// prepared on the task pool while this one decodes, speculative or greedy
// decoding, and the chunk end. A chunk that fails leaves the stream as it
// was before the chunk, so running it again gives what one run would have.
#include "Platform/Concurrency/TaskGroup.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronFrames.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronStepInputs.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A steady clock is used so that stage timings cannot jump with wall-clock changes.
uint64_t nowNanos() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The bytes a strided buffer spans, from its first element to its last.
size_t spannedBytes(const MLMultiArray& array) {
    // The offset of the last element is the sum of (extent − 1) × stride. For shape [2, 3] with
    // strides [3, 1] that is 3 + 2 = 5, giving 6 Float32 elements or 24 bytes. With padded strides
    // [4, 1] it becomes 6, giving 7 elements or 28 bytes, so the gap is copied too.
    if (array.count() == 0) return 0;
    int64_t last = 0;
    for (size_t d = 0; d < array.shape().size(); ++d) last += (array.shape()[d] - 1) * array.strides()[d];
    return static_cast<size_t>(last + 1) * coreml::byteSize(array.dataType());
}

}  // namespace

// What the next chunk's prefetch works from, captured on the recognizer's thread.
struct Manager::PrefetchInputs {
    // Everything here is a copy or a shared pointer, so the task keeps the caches and models alive
    // while the recognizer thread replaces its own fields. `samples` is only a view, so the next
    // chunk's memory must outlive the task. processChunkLocked waits for the task on both its
    // success and failure paths.
    std::span<const float> samples;
    ArrayPointer cacheChannel, cacheTime, cacheLen, melCache;
    int32_t promptId = 0;
    int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    ModelPointer preprocessor, encoder;
    ArrayPointer audioInputBuf, audioLenBuf;
};

struct Manager::PrefetchResult {
    ArrayPointer encoded, encoderProj, cacheChannel, cacheTime, cacheLen, melCache;
};

// Only the static pure helpers and the inputs in `in` are used, and no member is touched, so this
// can run off the recognizer's thread. Cancellation is checked only after the preprocessor, so an
// encoder run that has started finishes. A missing encoded output or cache output yields nullopt,
// and the next chunk is then encoded in its own run.
std::optional<Manager::PrefetchResult> Manager::prefetchChunk(const PrefetchInputs& in, std::stop_token stop) {
    const auto mel = Manager::runPreprocessorPure(in.samples, *in.preprocessor, in.audioInputBuf, in.audioLenBuf);
    if (!mel || stop.stop_requested()) return std::nullopt;
    nemotron::StepInputs inputs;
    inputs
        .add("mel", Manager::prependMelCachePure(in.melCache.get(), *mel, in.totalMelFrames, in.melFeatures,
                                                 in.preEncodeCache))
        .add("mel_length", newInt32Array({1}, in.totalMelFrames))
        .add("cache_channel", in.cacheChannel)
        .add("cache_time", in.cacheTime)
        .add("cache_len", in.cacheLen)
        .add("prompt_id", newInt32Array({1}, in.promptId));
    // Default options are used deliberately. The current chunk's `encoded` may sit in the
    // encoder's reused output buffer while it is being decoded, and a prefetch writing there would
    // overwrite it.
    const auto output = in.encoder->prediction(inputs, coreml::MLPredictionOptions{});
    Manager::PrefetchResult result;
    result.encoded = multiArrayOutput(*output, "encoded");
    result.cacheChannel = multiArrayOutput(*output, "cache_channel_out");
    result.cacheTime = multiArrayOutput(*output, "cache_time_out");
    result.cacheLen = multiArrayOutput(*output, "cache_len_out");
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
    // The projection and the mel cache may be null without failing the prefetch.
    result.encoderProj = multiArrayOutput(*output, "encoder_proj");
    result.melCache = Manager::extractMelCachePure(*mel, in.melFeatures, in.preEncodeCache);
    return result;
}

bool Manager::encoderIsStatefulLocked() const {
    return encoderState_ && encoder_ && coreml::platformSupportsModelState() &&
           !encoder_->modelDescription().stateDescriptionsByName.empty();
}

// The snapshot buffers are allocated once per MLState object, using its address as the key, and
// rebuilt when resetStatesLocked or loadModels makes a new one. Each declared state is copied over
// its full spanned bytes, in declaration order.
void Manager::snapshotEncoderState() {
    if (encoderStateSnapshotOwner_ != encoderState_.get()) {
        encoderStateSnapshot_.clear();
        for (const auto& declaration : encoderState_->declarations()) {
            encoderState_->withMultiArray(declaration.name, [&](MLMultiArray& buffer) {
                encoderStateSnapshot_.emplace_back(spannedBytes(buffer));
            });
        }
        encoderStateSnapshotOwner_ = encoderState_.get();
    }
    size_t index = 0;
    for (const auto& declaration : encoderState_->declarations()) {
        auto& bytes = encoderStateSnapshot_[index++];
        encoderState_->withMultiArray(declaration.name, [&](MLMultiArray& buffer) {
            std::memcpy(bytes.data(), buffer.dataPointer(), bytes.size());
        });
    }
}

// This relies on a snapshot of this same state object, taken in the same declaration order with
// the same sizes. processChunkLocked calls it only after runEncoderStage has taken one.
void Manager::restoreEncoderState() {
    size_t index = 0;
    for (const auto& declaration : encoderState_->declarations()) {
        const auto& bytes = encoderStateSnapshot_[index++];
        encoderState_->withMultiArray(declaration.name, [&](MLMultiArray& buffer) {
            std::memcpy(buffer.dataPointer(), bytes.data(), bytes.size());
        });
    }
}

// The mel cache is prepended to the chunk's mel to make totalMelFrames frames. On the stateful
// path the prediction mutates the channel and time caches inside encoderState_, so they are
// snapshotted first. On the stateless path they are passed in and replaced from the outputs, and a
// missing output keeps the old cache.
std::pair<Manager::ArrayPointer, Manager::ArrayPointer> Manager::runEncoderStage(const MLMultiArray& chunkMel,
                                                                                 bool& stateSnapshotTaken) {
    const uint64_t start = nowNanos();
    nemotron::StepInputs inputs;
    inputs.add("mel", prependMelCache(chunkMel)).add("mel_length", newInt32Array({1}, config_.totalMelFrames));
    const auto prompt = newInt32Array({1}, currentPromptId_);
    const coreml::MLPredictionOptions defaults;
    const auto& options = encoderPredictionOptions_ ? *encoderPredictionOptions_ : defaults;
    std::shared_ptr<coreml::MLFeatureProvider> output;
    if (encoderIsStatefulLocked()) {
        inputs.add("cache_len", cacheLen_).add("prompt_id", prompt);
        snapshotEncoderState();
        // The flag is raised before the prediction, so a prediction that throws still has its
        // state restored by the caller.
        stateSnapshotTaken = true;
        output = encoder_->prediction(inputs, *encoderState_, options);
    } else {
        inputs.add("cache_channel", cacheChannel_)
            .add("cache_time", cacheTime_)
            .add("cache_len", cacheLen_)
            .add("prompt_id", prompt);
        output = encoder_->prediction(inputs, options);
        if (auto channel = multiArrayOutput(*output, "cache_channel_out")) cacheChannel_ = std::move(channel);
        if (auto time = multiArrayOutput(*output, "cache_time_out")) cacheTime_ = std::move(time);
    }
    // cacheLen_ may already be replaced when the throw below fires. processChunkLocked rolls it
    // back from `before`.
    if (auto length = multiArrayOutput(*output, "cache_len_out")) cacheLen_ = std::move(length);
    auto encoded = multiArrayOutput(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    auto encoderProj = multiArrayOutput(*output, "encoder_proj");
    encNanos_ += nowNanos() - start;
    // The mel cache for the next chunk is taken only once encoding has succeeded.
    melCache_ = extractMelCache(chunkMel);
    return {std::move(encoded), std::move(encoderProj)};
}

// Prefetching is refused in several cases: when the disabling variable exists with any value, when
// there is no next chunk, when the encoder is stateful (its one MLState cannot serve a second
// run), or when a cache is missing. A quiet next chunk is refused against the bare threshold even
// if the hangover would still decode it, and such a chunk is later run in the ordinary way.
bool Manager::startPrefetch(std::optional<std::span<const float>> next, platform::TaskGroup& group,
                            std::optional<PrefetchResult>& result) {
    if (std::getenv("VOKALINE_DISABLE_TRIPLE_STAGE") || !next || encoderIsStatefulLocked()) return false;
    if (!cacheChannel_ || !cacheTime_ || !cacheLen_) return false;
    const float threshold = vadRmsThreshold();
    if (threshold > 0 && isQuietChunk(*next, threshold)) return false;
    // The caches captured here are the ones this chunk's encoder has just produced. The result is
    // therefore the next chunk exactly as if it ran after this one.
    PrefetchInputs inputs{*next,
                          cacheChannel_,
                          cacheTime_,
                          cacheLen_,
                          melCache_,
                          currentPromptId_,
                          config_.totalMelFrames,
                          config_.melFeatures,
                          config_.preEncodeCache,
                          preprocessor_,
                          encoder_,
                          audioInputBuf_,
                          audioLenBuf_};
    // `result` is written by the task and read only after the group has been waited on.
    group.spawn([inputs = std::move(inputs), &result](std::stop_token stop) { result = prefetchChunk(inputs, stop); });
    return true;
}

// The variable is rechecked on every chunk. Speculation needs the batched joint, the separate
// decoder for the window's single decoder step, and a projection output.
bool Manager::usesSpeculativeDecoding(const ChunkFrames& chunk) const {
    if (smartSpeculativeDisabled(smartSpeculativeSetting())) return false;
    if (!jointNoEncProjBatched_ || !decoder_ || !chunk.encoderProj) return false;
    // A window's hit is drained through a path of its own, and windows read 640 channels a frame.
    const bool drainPath = decoderJointNoEncProj_ || decoderJointArgmax_ || decoderJoint_ || joint_;
    return drainPath && chunk.encoderProj->shape()[2] == nemotron::projectionWidth;
}

void Manager::processChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> next,
                                 std::optional<int64_t> framesOfRealAudio) {
    // Every one of these is set by a successful loadModels.
    if (!preprocessor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_)
        throw ASRError::notInitialized();
    // Decoding works on a copy, and lastToken_, hState_ and cState_ are committed only when the
    // chunk succeeds.
    DecodeState state{lastToken_, hState_, cState_, {}};
    // chunkCount_ counts every call, including skipped and failed chunks, while processedChunks_
    // counts only those that complete.
    ++chunkCount_;

    const int64_t gateRunBefore = vadConsecutiveLowChunks_;
    const float threshold = vadRmsThreshold();
    if (threshold > 0) {
        if (!isQuietChunk(chunk, threshold)) {
            vadConsecutiveLowChunks_ = 0;
        } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
            ++vadSkipCount_;
            // A skipped chunk still advances the frame base, so later tokens keep their
            // timestamps. Without a real-audio count, samples are divided by
            // samplesPerEncoderFrame.
            absoluteFrameBase_ +=
                framesOfRealAudio.value_or(static_cast<int64_t>(chunk.size()) / nemotron::samplesPerEncoderFrame);
            return;
        }
    }

    // What a failure puts back: the caches this chunk is encoded from, the lists' lengths, the language, the gate.
    EncoderCaches before{cacheChannel_, cacheTime_, cacheLen_, melCache_};
    const size_t idsBefore = accumulatedTokenIds_.size();
    const size_t timingsBefore = accumulatedTokenTimings_.size();
    const std::optional<std::string> languageBefore = firstDetectedLanguage_;
    bool stateSnapshotTaken = false;
    std::optional<PrefetchResult> prefetched;
    platform::TaskGroup prefetch;
    bool prefetching = false;
    int64_t numFrames = 0;
    try {
        const uint64_t prepStart = nowNanos();
        ArrayPointer encoded;
        ArrayPointer encoderProj;
        // On this path the caller's samples are not read. The chunk must be the same `next` passed
        // on the previous call, whose encoding is used here. The current caches are already past
        // this chunk, so `before` becomes the caches it was encoded from.
        if (prefetchedEncoded_) {
            encoded = std::exchange(prefetchedEncoded_, nullptr);
            encoderProj = std::exchange(prefetchedEncoderProj_, nullptr);
            before = std::exchange(prefetchedPriorCaches_, {});
            prepNanos_ += nowNanos() - prepStart;
        } else {
            const auto mel = runPreprocessorPure(chunk, *preprocessor_, audioInputBuf_, audioLenBuf_);
            if (!mel) throw ASRError::processingFailed("Preprocessor failed to produce mel output");
            prepNanos_ += nowNanos() - prepStart;
            std::tie(encoded, encoderProj) = runEncoderStage(*mel, stateSnapshotTaken);
        }
        // The prefetch starts only after this chunk's encoder has updated the caches, and it
        // overlaps with the decoding below.
        prefetching = startPrefetch(next, prefetch, prefetched);

        const uint64_t decodeStart = nowNanos();
        // Frames are read from dimension 2 of a rank-3 output. Any other rank counts as zero
        // frames, and nothing is decoded.
        numFrames = encoded->shape().size() == 3 ? encoded->shape()[2] : 0;
        const ChunkFrames frames = checkChunkFrames(*encoded, encoderProj.get(), numFrames);
        if (numFrames > 0) {
            if (usesSpeculativeDecoding(frames))
                decodeSpeculatively(frames, state);
            else
                decodeFramesGreedy(frames, state);
        }
        decNanos_ += nowNanos() - decodeStart;
    } catch (...) {
        // The prefetch is cancelled and awaited before unwinding, so the task stops before
        // `prefetched` and the captured samples go out of scope.
        if (prefetching) {
            prefetch.cancel();
            try {
                prefetch.wait();
            } catch (...) {
                // The chunk's own error is the one that counts.
            }
        }
        // The decoder states and lastToken_ need no rollback because only the local `state` was
        // changed.
        cacheChannel_ = before.channel;
        cacheTime_ = before.time;
        cacheLen_ = before.len;
        melCache_ = before.mel;
        prefetchedEncoded_ = prefetchedEncoderProj_ = nullptr;
        prefetchedPriorCaches_ = {};
        accumulatedTokenIds_.resize(idsBefore);
        accumulatedTokenTimings_.resize(timingsBefore);
        firstDetectedLanguage_ = languageBefore;
        vadConsecutiveLowChunks_ = gateRunBefore;
        if (stateSnapshotTaken) restoreEncoderState();
        throw;
    }

    lastToken_ = state.currentToken;
    hState_ = std::move(state.currentH);
    cState_ = std::move(state.currentC);
    // The callback receives the text of every token accumulated so far, and only when this chunk
    // added tokens.
    if (!state.newTokens.empty() && partialCallback_) partialCallback_(tokenizer_->decode(accumulatedTokenIds_).text);
    // A prefetch that failed is only logged. A successful one is adopted: the caches it started
    // from are kept for rollback, and the live caches move past the next chunk.
    if (prefetching) {
        try {
            prefetch.wait();
        } catch (const std::exception& error) {
            logger_.warning(std::string("Prefetch of the next chunk failed (") + error.what() +
                            "); it will be encoded in its own run");
            prefetched.reset();
        }
        if (prefetched) {
            prefetchedPriorCaches_ = {cacheChannel_, cacheTime_, cacheLen_, melCache_};
            prefetchedEncoded_ = std::move(prefetched->encoded);
            prefetchedEncoderProj_ = std::move(prefetched->encoderProj);
            cacheChannel_ = std::move(prefetched->cacheChannel);
            cacheTime_ = std::move(prefetched->cacheTime);
            cacheLen_ = std::move(prefetched->cacheLen);
            melCache_ = std::move(prefetched->melCache);
        }
    }
    // A padded final chunk passes its real-audio frame count. Otherwise every encoder frame
    // counts.
    absoluteFrameBase_ += framesOfRealAudio.value_or(numFrames);
    ++processedChunks_;
}

// Frames are scanned in windows of K. Each window gets one decoder step from the current token,
// and the batched joint scores all its frames against that one decoder output. Here an all-blank
// window changes neither the token nor h/c, so that single output serves every frame up to the
// first non-blank.
void Manager::decodeSpeculatively(const ChunkFrames& chunk, DecodeState& state) {
    const int64_t k = jointNoEncProjBatchedK_;
    const int64_t blank = config_.blankIdx;
    // The reusable window buffer is rebuilt whenever K differs from its width.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != k)
        encProjBatchReusable_ = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, k, nemotron::projectionWidth},
                                                               MLMultiArrayDataType::Float32);
    const int64_t frames = chunk.numFrames;
    if (frames < 1) return;
    const MLMultiArray& projection = *chunk.encoderProj;
    const coreml::MLPredictionOptions defaults;
    auto* rows = static_cast<float*>(encProjBatchReusable_->dataPointer());

    for (int64_t t = 0; t < frames;) {
        // The last window may be narrower. With 10 frames and K = 8, the widths are 8 then 2, and
        // the zeroed tail rows are never scanned.
        const int64_t width = std::min(frames - t, k);
        const TokenInputs token = tokenInputs(state.currentToken, true);
        nemotron::StepInputs decoderInputs;
        decoderInputs.add("token", token.token)
            .add("token_length", token.length)
            .add("h_in", state.currentH)
            .add("c_in", state.currentC);
        const auto decoded =
            decoder_->prediction(decoderInputs, decoderPredictionOptions_ ? *decoderPredictionOptions_ : defaults);
        const auto decoderOut = multiArrayOutput(*decoded, "decoder_out");
        auto h = multiArrayOutput(*decoded, "h_out");
        auto c = multiArrayOutput(*decoded, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Speculative decoder failed");

        // The whole buffer is zeroed first, so rows past `width` carry no frames from an earlier
        // window.
        std::memset(rows, 0, static_cast<size_t>(k * nemotron::projectionWidth) * sizeof(float));
        for (int64_t i = 0; i < width; ++i)
            streaming::copyRowSegment(projection, t + i, 0, nemotron::projectionWidth,
                                      rows + i * nemotron::projectionWidth);
        nemotron::StepInputs jointInputs;
        jointInputs.add("encoder_proj", encProjBatchReusable_).add("decoder", sliceDecoderOutput(*decoderOut));
        const auto joined = jointNoEncProjBatched_->prediction(
            jointInputs, jointNoEncProjBatchedPredictionOptions_ ? *jointNoEncProjBatchedPredictionOptions_ : defaults);
        const auto logits = multiArrayOutput(*joined, "logits");
        if (!logits || logits->shape().size() != 4 || logits->shape()[1] < width ||
            !streaming::isReadableType(logits->dataType()))
            throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");

        const auto symbols = static_cast<size_t>(logits->shape()[3]);
        const float* scores = nullptr;
        // Contiguous Float32 logits are read in place. Any other layout or readable type is copied
        // in logical order into logitScratch_.
        if (logits->dataType() == MLMultiArrayDataType::Float32 && logits->isContiguous()) {
            scores = static_cast<const float*>(logits->dataPointer());
        } else {
            logitScratch_.resize(static_cast<size_t>(logits->count()));
            coreml::copyLogicalElements(*logits, logitScratch_.data());
            scores = logitScratch_.data();
        }
        // Frame i starts at i × shape[2] × symbols. For logits shaped [1, 8, 1, V], frame 3 starts
        // at 3V, and only the first row of each frame is scanned.
        const size_t rowStride = static_cast<size_t>(logits->shape()[2]) * symbols;
        int64_t hit = -1;
        int64_t hitToken = blank;
        for (int64_t i = 0; i < width && hit < 0; ++i) {
            const float* row = scores + static_cast<size_t>(i) * rowStride;
            const size_t best = nemotron::findMaxIndex(row, symbols);
            // A row whose best score is not above the lowest float (all NaN or -inf) says blank.
            if (symbols == 0 || !(row[best] > std::numeric_limits<float>::lowest())) continue;
            if (static_cast<int64_t>(best) != blank) {
                hit = i;
                hitToken = static_cast<int64_t>(best);
            }
        }
        ++specWindowsTotal_;
        // An all-blank window jumps straight past all its frames, leaving the decoder output
        // unused and the state unchanged.
        if (hit < 0) {
            ++specWindowsAllBlank_;
            t += width;
            continue;
        }
        ++specWindowsHitNonBlank_;
        // Frames before the hit are taken as blank. The token is emitted with this window's h and
        // c, drainFrame then decodes any further symbols at that frame, and scanning resumes one
        // frame later.
        const int64_t frame = t + hit;
        emitToken(hitToken, frame, std::move(h), std::move(c), state);
        drainFrame(prepareFrame(chunk, frame), frame, decoder_, state);
        t = frame + 1;
    }
}

}  // namespace vokaline
