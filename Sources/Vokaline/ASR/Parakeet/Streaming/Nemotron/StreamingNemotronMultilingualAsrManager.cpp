/*
 * These are the multilingual recognizer's settings and read-only accessors. Each takes mutex_ for
 * its whole body and returns a copy of the member: values, or shared pointers to the same models
 * and arrays. The prompt setters pass through storePromptId, which refuses values outside the
 * 32-bit range. Changing the language while the forced prefix is on, or turning the prefix on,
 * seeds it through seedForcedPrefixLogged, which logs failures instead of throwing. A macro
 * generates the plain getters.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/StridedCopy.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <utility>

namespace vokaline {

// Members initialise in declaration order, so config_ is ready before lastToken_ (its blank) and
// currentPromptId_ (its default prompt) read it. Without a configuration, the default uses CPU and
// Neural Engine.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<coreml::MLModelConfiguration> configuration)
    : audioConverter_(platform::AudioFormat::monoFloat(16000.0), false),
      lastToken_(static_cast<int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<int32_t>(config_.defaultPromptId)),
      mlConfiguration_(
          configuration ? std::move(*configuration)
                        : MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine)) {
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// The caller holds mutex_. A refused value leaves currentPromptId_ as it was, and the error line
// names the kept value.
bool StreamingNemotronMultilingualAsrManager::storePromptId(int64_t promptId) {
    if (!fitsInt32(promptId)) {
        logger_.error("Prompt id " + std::to_string(promptId) + " does not fit 32 bits; keeping " +
                      std::to_string(currentPromptId_));
        return false;
    }
    currentPromptId_ = static_cast<int32_t>(promptId);
    return true;
}

// The prompt is stored before the code, so a refused prompt leaves both the prompt and
// currentLanguageCode_ unchanged and skips the seeding.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) {
    std::lock_guard lock(mutex_);
    const int64_t id = config_.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt);
    if (!storePromptId(id)) return;
    currentLanguageCode_ = code;
    logger_.info("Prompt id set to " + std::to_string(id) + " for language " + (code ? *code : "auto"));
    if (useForcedPrefix_) seedForcedPrefixLogged();
}

// The flag is set even when seeding then fails. Disabling only clears the flag.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) seedForcedPrefixLogged();
}

// Only std::exception failures are caught and logged, so the setters that call this do not throw
// them. Any other exception passes on.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// The result is dropped. currentLanguageCode_ is not touched, so it can disagree with the prompt
// set here.
void StreamingNemotronMultilingualAsrManager::setPromptId(int64_t promptId) {
    std::lock_guard lock(mutex_);
    storePromptId(promptId);
}

int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

StreamingNemotronMultilingualAsrManager::TextCallback StreamingNemotronMultilingualAsrManager::partialCallback() const {
    std::lock_guard lock(mutex_);
    return partialCallback_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool enabled) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = enabled;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

coreml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// Expands to a const getter returning a copy of the member with the trailing underscore. For
// example, (int64_t, chunkCount) returns chunkCount_ under the lock.
#define VOKALINE_LOCKED_GETTER(Type, name)                       \
    Type StreamingNemotronMultilingualAsrManager::name() const { \
        std::lock_guard lock(mutex_);                            \
        return name##_;                                          \
    }

// The vector getters copy the whole member on every call.
VOKALINE_LOCKED_GETTER(int64_t, jointNoEncProjBatchedK)
VOKALINE_LOCKED_GETTER(int32_t, lastToken)
VOKALINE_LOCKED_GETTER(std::shared_ptr<const NemotronMultilingualTokenizer>, tokenizer)
VOKALINE_LOCKED_GETTER(int64_t, processedChunks)
VOKALINE_LOCKED_GETTER(int64_t, absoluteFrameBase)
VOKALINE_LOCKED_GETTER(std::vector<int64_t>, accumulatedTokenIds)
VOKALINE_LOCKED_GETTER(std::vector<TokenTiming>, accumulatedTokenTimings)
VOKALINE_LOCKED_GETTER(std::vector<TokenTiming>, lastFinishTokenTimings)
VOKALINE_LOCKED_GETTER(uint64_t, prepNanos)
VOKALINE_LOCKED_GETTER(uint64_t, encNanos)
VOKALINE_LOCKED_GETTER(uint64_t, decNanos)
VOKALINE_LOCKED_GETTER(int64_t, chunkCount)
VOKALINE_LOCKED_GETTER(int64_t, vadSkipCount)
VOKALINE_LOCKED_GETTER(int64_t, specWindowsTotal)
VOKALINE_LOCKED_GETTER(int64_t, specWindowsAllBlank)
VOKALINE_LOCKED_GETTER(int64_t, specWindowsHitNonBlank)

#undef VOKALINE_LOCKED_GETTER

StreamingNemotronMultilingualAsrManager::Models StreamingNemotronMultilingualAsrManager::models() const {
    // The pointers share the models themselves; an empty one means that model is not loaded.
    std::lock_guard lock(mutex_);
    return {
        preprocessor_,         encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_,
        jointNoEncProjBatched_};
}

StreamingNemotronMultilingualAsrManager::PredictionOptionsSet
StreamingNemotronMultilingualAsrManager::predictionOptions() const {
    std::lock_guard lock(mutex_);
    return {encoderPredictionOptions_,
            decoderPredictionOptions_,
            jointPredictionOptions_,
            decoderJointPredictionOptions_,
            decoderJointArgmaxPredictionOptions_,
            decoderJointNoEncProjPredictionOptions_,
            jointNoEncProjBatchedPredictionOptions_};
}

// The caller receives the recognizer's own arrays, not copies. Writes through them reach those
// arrays outside the lock.
StreamingNemotronMultilingualAsrManager::Buffers StreamingNemotronMultilingualAsrManager::buffers() const {
    std::lock_guard lock(mutex_);
    return {encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_,
            tokenLenBuf_,    audioInputBuf_,      audioLenBuf_};
}

// The caches, mel cache and LSTM state are the live ones that the next chunk reads.
StreamingNemotronMultilingualAsrManager::StreamArrays StreamingNemotronMultilingualAsrManager::streamArrays() const {
    std::lock_guard lock(mutex_);
    return {cacheChannel_,          cacheTime_, cacheLen_, melCache_,    prefetchedEncoded_,
            prefetchedEncoderProj_, hState_,    cState_,   encoderState_};
}

}  // namespace vokaline
