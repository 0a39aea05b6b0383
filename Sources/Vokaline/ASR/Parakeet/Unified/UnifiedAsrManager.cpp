/*
 * Transcribes English audio offline. transcribeLocked asks the layout for window starts. For each
 * window, transcribeWindow encodes it and decodes it from a freshly reset decoder under mutex_.
 * The SeamMerger joins each window's tokens to the ones before, and the result is sorted by
 * timestamp, cleared of words doubled at seams and decoded to text. feeding_ is held for a whole
 * transcription, while mutex_ is held only briefly, so a reset or load can happen between windows;
 * finish() sees that through generation_ and then commits nothing.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SeamMerger.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"

#include <algorithm>
#include <limits>

namespace vokaline {

namespace {

// The overlap in seconds the merger assumes between consecutive windows; the layout's overlap is
// also 2 s before rounding down to whole frames.
constexpr double overlapSeconds = 2.0;

// The offline variant's messages and names for the shared base. The encoder file and the variant
// name follow the precision, and the last value is 15 s at the configured rate: 240000 samples at
// 16 kHz.
UnifiedRecognizerBase::Flavour offlineFlavour(const UnifiedConfig& config, UnifiedEncoderPrecision precision) {
    return {"Loading Parakeet Unified offline CoreML models from ",
            "Parakeet Unified offline models loaded (15 s window, 2 s overlap).",
            "Using cached Parakeet Unified offline models at ",
            "Downloading Parakeet Unified offline models to ",
            "UnifiedAsrManager resources cleaned up",
            ModelNames::ParakeetUnified::offlineEncoderFile(precision),
            precision == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16",
            {},
            15 * config.sampleRate};
}

// Narrows a decoder emission value to int for DecodedToken; a value outside int's range throws
// processingFailed naming the field instead of wrapping.
int checkedInt(int64_t value, const char* what) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw ASRError::processingFailed(std::string("Unified emission ") + what +
                                         " out of range: " + std::to_string(value));
    return static_cast<int>(value);
}

}  // namespace

// layout_ takes the same config as the base, so window and frame sizes agree with the models'.
UnifiedAsrManager::UnifiedAsrManager(const std::optional<coreml::MLModelConfiguration>& configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizerBase("UnifiedOffline", configuration, config, encoderPrecision,
                            offlineFlavour(config, encoderPrecision)),
      layout_{config} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

// Holding feeding_ for the whole call keeps this from interleaving with finish() or another
// transcribe().
std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard feeding(feeding_);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const platform::PCMBuffer& buffer) {
    // The conversion runs before any lock is taken, so a conversion error leaves every state
    // untouched.
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

// The caller holds feeding_. Copying the tokenizer pointer under mutex_ keeps the tokenizer alive
// for the whole call, even if a reset or cleanup replaces the member.
std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    std::shared_ptr<const Tokenizer> tokenizer;
    {
        std::lock_guard lock(mutex_);
        tokenizer = tokenizer_;
    }
    if (!tokenizer) throw ASRError::notInitialized();
    const SeamMerger merger(overlapSeconds);
    const Vocabulary& vocabulary = tokenizer->vocabulary();
    // Both id sets depend only on the vocabulary, so they are built once per transcription and
    // reused at every seam.
    const auto spliceSafe = SeamMerger::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = SeamMerger::caseVariantCanonicalIds(vocabulary);

    const auto total = static_cast<int64_t>(samples.size());
    std::vector<DecodedToken> accumulated;
    // Example: 20 s at 16 kHz is 320000 samples, giving starts 0 and 207360 (207360 + 32000 <
    // 320000). The second window ends at min(320000, 446720) = 320000. Empty audio gives no
    // windows, and an empty text is decoded.
    for (const int64_t start : layout_.chunkStarts(total)) {
        const int64_t end = std::min(total, start + layout_.windowSamples());
        std::vector<DecodedToken> window = transcribeWindow(samples, start, end);
        // The first window is taken as it is; each later one is merged with everything accumulated
        // so far.
        accumulated =
            accumulated.empty() ? std::move(window) : merger.mergeChunks(accumulated, window, spliceSafe, caseVariants);
    }
    // The sort is stable, so tokens sharing a timestamp keep the order the merge gave them.
    std::stable_sort(accumulated.begin(), accumulated.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    accumulated = merger.collapseSeamWordDuplicates(accumulated, vocabulary);
    std::vector<int64_t> ids;
    ids.reserve(accumulated.size());
    for (const DecodedToken& token : accumulated) ids.push_back(token.token);
    return tokenizer->decode(ids);
}

std::vector<DecodedToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples, int64_t chunkStart,
                                                              int64_t chunkEnd) {
    // Each window copies the model pointers anew, so a window started after a cleanup sees the
    // missing models and throws.
    WindowModels models;
    {
        std::lock_guard lock(mutex_);
        models = {encoder_, melExtractor_, rnntDecoder_};
    }
    if (!models.melExtractor || !models.encoder || !models.rnntDecoder) throw ASRError::notInitialized();
    const auto window =
        fillWindow(samples.subspan(static_cast<size_t>(chunkStart), static_cast<size_t>(chunkEnd - chunkStart)),
                   models.melExtractor->windowSamples());
    // The chunk's true length is passed apart from the filled window.
    const Encoded encoded = encode(models, window, chunkEnd - chunkStart);

    std::vector<UnifiedRnntDecoder::Emission> emissions;
    {
        // The decoder's predictions run under the lock; every window starts from blank and zero state.
        std::lock_guard lock(mutex_);
        // The reset and the decode stay under one lock, so no other decoder user can run between
        // them.
        models.rnntDecoder->reset();
        emissions =
            models.rnntDecoder->decode(*encoded.encoder, {0, encoded.validFrames}, chunkStart / config_.frameSamples);
    }
    std::vector<DecodedToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions)
        tokens.push_back({checkedInt(emission.token, "token"), checkedInt(emission.frame, "frame"), emission.prob, 0});
    return tokens;
}

void UnifiedAsrManager::appendAudio(const platform::PCMBuffer& buffer) {
    // As in transcribe(), the conversion runs before locking, so a failed conversion appends
    // nothing.
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

void UnifiedAsrManager::processBufferedAudio() {}

std::string UnifiedAsrManager::finish() {
    std::lock_guard feeding(feeding_);
    std::vector<float> samples;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // A copy, so appendAudio can go on adding samples while the windows run without mutex_.
        samples = bufferedSamples_;
        generation = generation_;
    }
    // If this throws, nothing below runs, and the buffer and the last transcript stay as they
    // were.
    std::string text = transcribeLocked(samples);
    PartialTranscriptCallback callback;
    {
        std::lock_guard lock(mutex_);
        // A reset clears the buffer but also bumps generation_. When the generation is unchanged,
        // the buffer's first samples.size() samples are therefore exactly the ones transcribed.
        if (generation != generation_) return text;  // reset or reloaded meanwhile: nothing to commit
        // Audio appended while the windows ran stays for the next finish().
        bufferedSamples_.erase(
            bufferedSamples_.begin(),
            bufferedSamples_.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), bufferedSamples_.size())));
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    // The callback runs outside mutex_, so it can read getPartialTranscript() without blocking on
    // the lock.
    if (callback) callback(text);
    return text;
}

// The caller holds mutex_. Bumping generation_ makes a finish() in flight discard its result.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    ++generation_;
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

size_t UnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

}  // namespace vokaline
