// The chunk pipeline of the English Nemotron recognizer: preprocessor, mel
// cache, cache-aware encoder and greedy decoding, staged and committed together.
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/RelockOnExit.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronFrames.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkDecoder.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkTensors.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <algorithm>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Runs one chunk in three phases: it copies the models, configuration, stream state and generation
// under the lock, runs the preprocessor, encoder and decoder with the lock released, then relocks
// and commits. The results are committed only when generation_ still matches the copy, and false
// reports a discarded chunk.
bool StreamingNemotronAsrManager::processChunk(std::unique_lock<std::mutex>& lock, std::vector<float> chunk,
                                               int64_t realSamples) {
    // Every model and all five stream arrays must exist. Otherwise it throws with the lock still
    // held and nothing changed.
    if (!models_.complete() || !state_.cacheChannel || !state_.cacheTime || !state_.cacheLen || !state_.hState ||
        !state_.cState)
        throw ASRError::notInitialized();
    // What the chunk reads; the predictions run without the lock.
    const Models models = models_;
    // These copies give the predictions a consistent view while other calls may change the members
    // during the unlocked phase.
    const NemotronStreamingConfig config = config_;
    const StreamState start = state_;
    // A change of generation_ during the unlocked phase is how the commit learns that the stream
    // moved on.
    const uint64_t generation = generation_;
    lock.unlock();
    const streaming::RelockOnExit relock{lock};

    // This is the length actually fed to the preprocessor, padding included. realSamples may be
    // smaller.
    const int64_t samples = static_cast<int64_t>(chunk.size());
    const coreml::MLDictionaryFeatureProvider preprocessorInput(
        {{"audio", nemotron::createAudioArray(chunk)}, {"audio_length", newInt32Array({1}, samples)}});
    const auto preprocessed = models.preprocessor->prediction(preprocessorInput);
    const auto mel = multiArrayOutput(*preprocessed, "mel");
    if (!mel) throw ASRError::processingFailed("Preprocessor failed to produce mel output");
    // The mel must be [1, melFeatures, frames]. Any other shape throws before the encoder runs.
    if (!streaming::isRank3Batch1(*mel) || mel->shape()[1] != config.melFeatures)
        streaming::throwUnexpectedOutput("mel", *mel);

    // The previous chunk's mel cache is prepended, or none on a first chunk, where get() yields
    // null. The input always claims totalMelFrames.
    const coreml::MLDictionaryFeatureProvider encoderInput(
        {{"mel", nemotron::prependMelCache(*mel, start.melCache.get(), config.totalMelFrames, config.preEncodeCache)},
         {"mel_length", newInt32Array({1}, config.totalMelFrames)},
         {"cache_channel", start.cacheChannel},
         {"cache_time", start.cacheTime},
         {"cache_len", start.cacheLen}});
    const auto encoderOutput = models.encoder->prediction(encoderInput);
    // next starts as the captured state. A cache output that is missing keeps the previous array
    // rather than clearing it.
    StreamState next = start;
    const auto caches = EncoderCacheManager::extractCachesFromOutput(*encoderOutput, "cache_channel_out",
                                                                     "cache_time_out", "cache_len_out");
    if (caches.channel) next.cacheChannel = caches.channel;
    if (caches.time) next.cacheTime = caches.time;
    if (caches.len) next.cacheLen = caches.len;
    const auto encoded = multiArrayOutput(*encoderOutput, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    if (!streaming::isRank3Batch1(*encoded)) streaming::throwUnexpectedOutput("encoded", *encoded);
    // This chunk's tail becomes the prefix of the next chunk's encoder input.
    next.melCache = nemotron::extractMelCache(*mel, config.preEncodeCache);

    // The decoder's step arrays belong to the feeding call, which runs alone.
    auto decoded = chunkDecoder_->decode({models.decoder, models.joint, models.decoderJoint}, *encoded, config.blankIdx,
                                         start.lastToken, start.hState, start.cState);
    next.hState = std::move(decoded.hState);
    next.cState = std::move(decoded.cState);
    next.lastToken = decoded.lastToken;

    lock.lock();
    // The chunk is dropped with the lock held: neither tokens nor state are written.
    if (generation != generation_) return false;
    // Commit: everything of the chunk at once.
    state_ = std::move(next);
    // Each token spans one encoder frame, from (absoluteFrameBase_ + its frame in the chunk) *
    // encoderFrameSeconds, with confidence 1. Without a tokenizer its piece is "".
    for (size_t i = 0; i < decoded.tokenIds.size(); ++i) {
        const int64_t id = decoded.tokenIds[i];
        const double begins =
            static_cast<double>(absoluteFrameBase_ + decoded.tokenFrames[i]) * nemotron::encoderFrameSeconds;
        const std::string piece = tokenizer_ ? tokenizer_->rawToken(id).value_or("") : std::string();
        accumulatedTokenIds_.push_back(id);
        accumulatedTokenTimings_.push_back(
            {piece, static_cast<int>(id), begins, begins + nemotron::encoderFrameSeconds, 1.0f});
    }
    // A padded chunk advances time by its real audio only.
    const int64_t frames = encoded->shape()[2];
    // A padded chunk advances by its real samples rounded up to whole frames, capped at the
    // chunk's frames. For example, 2.5 frames' worth of real samples advances by 3.
    absoluteFrameBase_ +=
        realSamples < samples
            ? std::min(frames, (realSamples + nemotron::samplesPerEncoderFrame - 1) / nemotron::samplesPerEncoderFrame)
            : frames;
    processedChunks_ += 1;
    // Partial text goes out only when this chunk emitted tokens and both a callback and a
    // tokenizer exist.
    if (decoded.tokenIds.empty() || !partialCallback_ || !tokenizer_) return true;
    // The callback and text are taken under the lock, then the lock is released so the callback
    // runs without it.
    const TextCallback callback = partialCallback_;
    std::string text = decodedLocked();
    lock.unlock();
    callback(std::move(text));
    return true;
}

}  // namespace vokaline
