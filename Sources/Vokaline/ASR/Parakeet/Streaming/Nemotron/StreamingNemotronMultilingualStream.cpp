// The multilingual recognizer's stream: audio cut into chunks, closing an
// utterance, starting over, releasing the models, the forced language prefix
// and the tidying of the final text.
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronFrames.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronStepInputs.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// The consumed prefix of the buffer is dropped once it holds more than this many chunks.
constexpr int64_t compactionChunks = 16;

// Exact string match of one character against seven sentence-ending marks: ASCII period,
// exclamation and question marks, the ideographic full stop, the fullwidth exclamation and
// question marks, and the ellipsis.
bool isTerminalMark(std::string_view character) {
    static constexpr std::array<std::string_view, 7> marks = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    return std::find(marks.begin(), marks.end(), character) != marks.end();
}

}  // namespace

// Mirrors preloadShared's rule: preprocessor and encoder, plus any fused decoder or both bare
// models. The caller must hold `mutex_`.
bool Manager::isReadyLocked() const {
    const bool fused = decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_;
    return preprocessor_ && encoder_ && (fused || (decoder_ && joint_));
}

// Resampling runs before the lock is taken, so a slow conversion does not block other calls. Only
// the append is locked, and no model runs.
void Manager::appendAudio(const platform::PCMBuffer& buffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string Manager::process(const platform::PCMBuffer& audioBuffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(audioBuffer);
    return process(std::span<const float>(samples));
}

// Throws notInitialized before touching the buffer. It always returns an empty string; text comes
// from getPartialTranscript or finish.
std::string Manager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!isReadyLocked()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    runCompleteChunksLocked();
    return "";
}

// Chunks are read at `audioBufferOffset_` instead of being erased one by one. The next chunk is
// passed as lookahead only when it is already complete. With chunks of 1000 samples and 2500
// pending, the first chunk gets a lookahead (2500 ≥ 2000) and the second does not (1500 < 2000).
// The last 500 samples stay pending.
void Manager::runCompleteChunksLocked() {
    const int64_t chunkSamples = config_.chunkSamples();
    while (static_cast<int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= chunkSamples) {
        const std::span<const float> chunk(audioBuffer_.data() + audioBufferOffset_, static_cast<size_t>(chunkSamples));
        std::optional<std::span<const float>> next;
        if (static_cast<int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= 2 * chunkSamples)
            next = std::span<const float>(chunk.data() + chunkSamples, static_cast<size_t>(chunkSamples));
        processChunkLocked(chunk, next, std::nullopt);
        audioBufferOffset_ += chunkSamples;
        // The consumed prefix is erased only past 16 chunks; with chunks of 1000 samples that
        // happens when the offset reaches 17000, which amortises the cost of the erase.
        if (audioBufferOffset_ > compactionChunks * chunkSamples) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
            audioBufferOffset_ = 0;
        }
    }
}

// Requires a decode path and a tokenizer; otherwise it throws before consuming any audio.
std::string Manager::finishLocked() {
    if (!isReadyLocked() || !tokenizer_) throw ASRError::notInitialized();
    // Every complete chunk runs first, so nothing buffered is lost; then the rest, padded.
    runCompleteChunksLocked();
    const int64_t remaining = static_cast<int64_t>(audioBuffer_.size()) - audioBufferOffset_;
    if (remaining >= 1) {
        std::vector<float> padded(static_cast<size_t>(config_.chunkSamples()), 0.0f);
        std::copy(audioBuffer_.begin() + audioBufferOffset_, audioBuffer_.end(), padded.begin());
        // Only the frames that hold real samples count as stream time.
        const int64_t realFrames =
            (remaining + nemotron::samplesPerEncoderFrame - 1) / nemotron::samplesPerEncoderFrame;
        processChunkLocked(padded, std::nullopt, realFrames);
    }
    // The buffer is emptied whether or not a tail ran. `processedChunks_` and `absoluteFrameBase_`
    // are not reset, so timings keep counting across utterances until reset.
    audioBuffer_.clear();
    audioBufferOffset_ = 0;

    const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    // The language latches on the first detection and is kept across finishes until resetLocked
    // clears it.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    // These fields are a snapshot for lastDecodeStats and finishWithTokenTimings, taken before the
    // accumulated tokens and timings are cleared.
    lastFinishTokenCount_ = static_cast<int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return decoded.text;
}

std::string Manager::finish() {
    std::lock_guard lock(mutex_);
    return finishLocked();
}

// Returns the snapshot copy, because finishLocked has already cleared the accumulated timings.
std::pair<std::string, std::vector<TokenTiming>> Manager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    std::string text = finishLocked();
    return {std::move(text), lastFinishTokenTimings_};
}

// Returns an empty string instead of throwing when nothing is loaded. It can also latch the
// detected language before any finish.
std::string Manager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return "";
    const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> Manager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

Manager::DecodeStats Manager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Counts the whole vector, including samples already run but not yet compacted away.
int64_t Manager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(audioBuffer_.size());
}

void Manager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// A failure to reset states is logged, not thrown, so the rest of the reset still completes. The
// forced prefix is seeded last because seeding overwrites the decoder states just reset.
void Manager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    try {
        resetStatesLocked();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

// Resets before releasing, so the stream state is cleared while the models still exist.
void Manager::cleanup() {
    std::lock_guard lock(mutex_);
    resetLocked();
    // Every model, option and buffer goes, so nothing of this folder can steer a later load.
    clearModelsAndStreamState();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Runs the bare decoder once on the language tag with the current states. It then adopts
// `h_out`/`c_out` and the tag as `lastToken_`, so the first real step continues after the tag. It
// returns without change when any input is missing; for example, a fused-only folder has no
// `decoder_` and is never seeded.
void Manager::applyForcedPrefixIfNeeded() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const std::string& code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    nemotron::StepInputs inputs;
    inputs.add("token", newInt32Array({1, 1}, *tag))
        .add("token_length", newInt32Array({1}, 1))
        .add("h_in", hState_)
        .add("c_in", cState_);
    const auto output = decoder_->prediction(inputs, coreml::MLPredictionOptions{});
    const auto h = output->featureValue("h_out");
    const auto c = output->featureValue("c_out");
    // The states are replaced only if both outputs are present, so a partial result never leaves
    // `h` and `c` mismatched.
    if (!h || !c || !h->multiArrayValue() || !c->multiArrayValue()) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = h->multiArrayValue();
    cState_ = c->multiArrayValue();
    lastToken_ = static_cast<int32_t>(*tag);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

// Root mean square against `threshold`; empty input counts as quiet. For example, {0.3, -0.4}
// gives sum 0.25, mean 0.125 and RMS ≈ 0.354, which is quiet at a threshold of 0.5.
bool Manager::isQuietChunk(std::span<const float> samples, float threshold) {
    if (samples.empty()) return true;
    float sumOfSquares = 0.0f;
    for (const float sample : samples) sumOfSquares += sample * sample;
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
    return rms < threshold;  // NaN compares false: loud
}

// Text that is only whitespace comes back untouched; anything else comes back trimmed with its
// first character uppercased. A terminal mark is added unless the last character, NFC-normalised,
// already is one. For example, " hello world " becomes "Hello world.", while language "ja" gets
// the ideographic full stop instead.
std::string Manager::tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language) {
    const std::string trimmed = platform::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) return text;
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(trimmed);
    std::string result =
        platform::uppercasedLocaleIndependent(characters.front()) + trimmed.substr(characters.front().size());
    if (isTerminalMark(platform::normalizedNFC(characters.back()))) return result;
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    return result + (ideographic ? "\u3002" : ".");
}

}  // namespace vokaline
