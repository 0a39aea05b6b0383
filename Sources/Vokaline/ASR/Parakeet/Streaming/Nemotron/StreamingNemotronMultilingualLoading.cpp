// Loading the multilingual recognizer from a model folder, the stream's
// model-side state, and the warm-up that ends a load.
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronModelBundle.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/EncoderCacheManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/ASR/Parakeet/VocabularyFileReading.h"
#include "Vokaline/Shared/CompiledModelLoading.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/PathExists.h"

#include <cstdlib>
#include <new>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A new array, or none when it cannot be had.
Manager::ArrayPointer arrayOrNone(std::vector<int64_t> shape, MLMultiArrayDataType type, std::optional<int32_t> first) {
    // Only a failed allocation is turned into a null result; any other exception from building the
    // array or setting its first element still reaches the caller. When `first` is given, element
    // 0 gets it, so a one-element length array comes back already holding its value.
    try {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
        if (first) array->setValue(0, *first);
        return array;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// The value is lowercased before comparing, so "0", "FALSE" or "No" disable smart speculation. A
// missing variable, an empty string, or any other word such as "off" or "1" leaves it on.
bool Manager::smartSpeculativeDisabled(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string lowered = platform::lowercasedLocaleIndependent(*value);
    return lowered == "0" || lowered == "false" || lowered == "no";
}

// The environment is read on every call and nothing is cached. usesSpeculativeDecoding calls this
// for each chunk, so a change to the variable takes effect from the next chunk.
std::optional<std::string> Manager::smartSpeculativeSetting() {
    const char* value = std::getenv("VOKALINE_ENABLE_SMART_SPECULATIVE");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// locateModelBundle chooses between the compiled and the package form of `name`. When a variable
// name is given, computeUnitOverride may replace the manager's base configuration for this one
// model.
Manager::ModelPointer Manager::loadBundle(const fs::path& folder, const std::string& name,
                                          const char* computeUnitVariable) const {
    const fs::path bundle = nemotron::locateModelBundle(folder, name + ".mlmodelc", name + ".mlpackage", logger_);
    const coreml::MLModelConfiguration configuration =
        computeUnitVariable ? computeUnitOverride(computeUnitVariable, mlConfiguration_, logger_) : mlConfiguration_;
    // A bundle the folder could not keep stays where the compiler left it; it is not needed once loaded.
    if (bundle.parent_path() != folder) return loadTemporaryCompiledModel(bundle, configuration);
    // A bundle found inside the folder is loaded where it lies.
    return coreml::MLModel::load(bundle, configuration);
}

Manager::ModelPointer Manager::loadOptionalBundle(const fs::path& folder, const std::string& name,
                                                  const char* computeUnitVariable) const {
    // Null comes back only when neither form exists directly in the folder. Once either form is
    // present, a failed load throws from loadBundle instead of reading as an absent model.
    if (!pathExists(folder / (name + ".mlmodelc")) && !pathExists(folder / (name + ".mlpackage"))) return nullptr;
    return loadBundle(folder, name, computeUnitVariable);
}

// Every model, tokenizer, option set, reusable buffer and stream cache is dropped. This leaves no
// pointer into the previous folder's models. K goes back to 8, the batch width that holds until
// takeBatchWidthFromModel reads one from a model. Clearing the snapshot owner makes the next
// snapshotEncoderState size its buffers afresh.
void Manager::clearModelsAndStreamState() {
    preprocessor_ = encoder_ = decoder_ = joint_ = decoderJoint_ = decoderJointArgmax_ = decoderJointNoEncProj_ =
        jointNoEncProjBatched_ = nullptr;
    jointNoEncProjBatchedK_ = 8;
    tokenizer_ = nullptr;
    encoderPredictionOptions_ = decoderPredictionOptions_ = jointPredictionOptions_ = decoderJointPredictionOptions_ =
        decoderJointArgmaxPredictionOptions_ = decoderJointNoEncProjPredictionOptions_ =
            jointNoEncProjBatchedPredictionOptions_ = std::nullopt;
    encoderStepBuf_ = encoderProjStepBuf_ = encProjBatchReusable_ = tokenInputBuf_ = tokenLenBuf_ = audioInputBuf_ =
        audioLenBuf_ = nullptr;
    encoderState_ = nullptr;
    cacheChannel_ = cacheTime_ = cacheLen_ = melCache_ = prefetchedEncoded_ = prefetchedEncoderProj_ = hState_ =
        cState_ = nullptr;
    prefetchedPriorCaches_ = {};
    encoderStateSnapshot_.clear();
    encoderStateSnapshotOwner_ = nullptr;
}

void Manager::loadModels(const fs::path& folder) {
    // The mutex is held for the whole load, so no chunk can run against models that are only
    // partly replaced.
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    if (!pathExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    // The metadata is parsed and validated before config_ or any model is touched. A bad metadata
    // file therefore throws while the previous models and config are still in place.
    NemotronMultilingualStreamingConfig loaded = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
    loaded.validate();
    config_ = std::move(loaded);
    lastToken_ = static_cast<int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
    // Nothing of an earlier folder may steer the choice of decode models below or decode this folder's output.
    clearModelsAndStreamState();
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs) +
                 "ms chunks, vocab=" + std::to_string(config_.vocabSize) + ", " + std::to_string(config_.numPrompts) +
                 " prompts, default=" + std::to_string(config_.defaultPromptId));

    // The preprocessor and encoder are required, because loadBundle throws when either is missing.
    // The decode models below are optional.
    preprocessor_ = loadBundle(folder, "preprocessor", "VOKALINE_PREPROCESSOR_CU");
    encoder_ = loadBundle(folder, "encoder", "VOKALINE_ENCODER_CU");
    // A state description on the encoder selects the state-resident path. Here the channel and
    // time caches live inside encoderState_ instead of being passed as inputs.
    if (coreml::platformSupportsModelState() && !encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using state-resident cache path");
    }

    // The fused decode models form a chain of preference: decoder_joint_argmax first, then
    // decoder_joint_noencproj, then decoder_joint. At most one of the three is loaded, while
    // decoder and joint load whenever they are present.
    decoder_ = loadOptionalBundle(folder, "decoder", "VOKALINE_DECODER_CU");
    joint_ = loadOptionalBundle(folder, "joint", "VOKALINE_JOINT_CU");
    decoderJointArgmax_ = loadOptionalBundle(folder, "decoder_joint_argmax", "VOKALINE_DECODERJOINT_CU");
    if (decoderJointArgmax_) logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    if (!decoderJointArgmax_) {
        decoderJointNoEncProj_ = loadOptionalBundle(folder, "decoder_joint_noencproj", nullptr);
        if (decoderJointNoEncProj_) logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_) {
        decoderJoint_ = loadOptionalBundle(folder, "decoder_joint", nullptr);
        if (decoderJoint_) logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    // The batched joint loads whatever the chain above picked. usesSpeculativeDecoding decides per
    // chunk whether it is used.
    jointNoEncProjBatched_ = loadOptionalBundle(folder, "joint_noencproj_batched", "VOKALINE_JOINT_BATCHED_CU");
    if (jointNoEncProjBatched_)
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");

    // K has to be known before warmupModels, which shapes the batched joint's encoder_proj input
    // as [1, K, 640].
    takeBatchWidthFromModel(true);
    reportSmartSpeculative();

    tokenizer_ = readingVocabularyFile(folder, "tokenizer.json", [&](const fs::path& file) {
        return std::make_shared<const NemotronMultilingualTokenizer>(file, config_.langTagTokenIds);
    });
    // Caches and decoder states are built only after the encoder is loaded, so a stateful encoder
    // gets a fresh MLState here.
    resetStatesLocked();
    // Every model slot is settled by now, and each slot left null simply gets no options.
    makeAllPredictionOptions();
    makeStepBuffers();
    // The audio buffers are sized to one chunk, and the length buffer carries that same sample
    // count in its single element.
    const auto samples = static_cast<int32_t>(config_.chunkSamples());
    audioInputBuf_ = arrayOrNone({1, samples}, MLMultiArrayDataType::Float32, std::nullopt);
    audioLenBuf_ = arrayOrNone({1}, MLMultiArrayDataType::Int32, samples);
    // Warm-up comes last because it feeds the caches and h/c states made by resetStatesLocked.
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

void Manager::makeStepBuffers() {
    // Buffers reused for each decode step: one encoder frame of encoderDim channels, one projected
    // frame of 640 channels, one token, and a token length fixed at 1. Any of them is null if its
    // allocation failed.
    encoderStepBuf_ = arrayOrNone({1, config_.encoderDim, 1}, MLMultiArrayDataType::Float32, std::nullopt);
    encoderProjStepBuf_ = arrayOrNone({1, 1, 640}, MLMultiArrayDataType::Float32, std::nullopt);
    tokenInputBuf_ = arrayOrNone({1, 1}, MLMultiArrayDataType::Int32, std::nullopt);
    tokenLenBuf_ = arrayOrNone({1}, MLMultiArrayDataType::Int32, 1);
}

// K is dimension 1 of the encoder_proj input, so a declared shape of [1, 4, 640] sets K to 4. When
// that input is missing, has no array constraint, has rank below 2, or has a flexible dimension
// (zero or below), the current K is kept.
void Manager::takeBatchWidthFromModel(bool logged) {
    if (!jointNoEncProjBatched_) return;
    const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
    const auto input = inputs.find("encoder_proj");
    if (input == inputs.end() || !input->second.multiArrayConstraint) return;
    const auto& shape = input->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] <= 0) return;
    jointNoEncProjBatchedK_ = shape[1];
    if (logged)
        logger_.info("Smart speculation K = " + std::to_string(jointNoEncProjBatchedK_) +
                     " (from joint_noencproj_batched encoder_proj input shape)");
}

// Exactly one line is logged. It is a warning only when the variable is set to a value that does
// not disable speculation but the batched joint is missing.
void Manager::reportSmartSpeculative() const {
    const auto setting = smartSpeculativeSetting();
    if (smartSpeculativeDisabled(setting)) {
        logger_.info("Smart speculation: explicitly disabled via VOKALINE_ENABLE_SMART_SPECULATIVE=" + *setting);
    } else if (!jointNoEncProjBatched_) {
        const std::string line =
            "Smart speculation: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (setting)
            logger_.warning(line);
        else
            logger_.info(line);
    } else {
        logger_.info("Smart speculation: enabled (default-on; assets present; K=" +
                     std::to_string(jointNoEncProjBatchedK_) + ")");
    }
}

// Each option set is built from its model's own outputs, so a null model gets nullopt and its
// predictions use default options.
void Manager::makeAllPredictionOptions() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_.get());
    decoderPredictionOptions_ = makePredictionOptions(decoder_.get());
    jointPredictionOptions_ = makePredictionOptions(joint_.get());
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_.get());
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_.get());
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_.get());
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_.get());
}

void Manager::resetStates() {
    std::lock_guard lock(mutex_);
    // Public entry point; resetStatesLocked is for callers that already hold the mutex, such as
    // loadModels.
    resetStatesLocked();
}

void Manager::resetStatesLocked() {
    // The channel and time caches take their shapes from the config, and the length cache is a
    // single element.
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // A new MLState object no longer matches encoderStateSnapshotOwner_, so the next snapshot
    // reallocates its buffers.
    if (coreml::platformSupportsModelState() && encoder_ &&
        !encoder_->modelDescription().stateDescriptionsByName.empty())
        encoderState_ = encoder_->makeState();
    cacheLen_->setValue(0, 1);
    // A chunk encoded ahead of time against the old caches is discarded, so the reset stream
    // cannot consume it.
    melCache_ = prefetchedEncoded_ = prefetchedEncoderProj_ = nullptr;
    prefetchedPriorCaches_ = {};
    // The decoder's h and c states restart as zeros shaped [decoderLayers, 1, decoderHidden], and
    // the token restarts at blank.
    const std::vector<int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

namespace {

// One warm-up prediction; its failure is of no interest.
void warmUp(const coreml::MLModel& model, std::map<std::string, coreml::MLFeatureValue> inputs,
            const coreml::MLPredictionOptions& options = {}) {
    // Only errors raised by the prediction are swallowed. A failure while building the inputs
    // happens before this call, which is why callers wrap it in their own bad_alloc handlers.
    try {
        model.prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)), options);
    } catch (const std::exception&) {}
}

}  // namespace

void Manager::warmupModels() {
    // Nothing is warmed unless every piece the encoder path needs exists, for example after a load
    // whose buffers could not all be made.
    if (!preprocessor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    try {
        warmUp(*preprocessor_, {{"audio", newFloat32Array({1, 16000})}, {"audio_length", newInt32Array({1}, 16000)}});
    } catch (const std::bad_alloc&) {}
    try {
        // A stateful encoder refuses a call without its state; that refusal is dropped like any other.
        warmUp(*encoder_, {{"mel", newFloat32Array({1, config_.melFeatures, config_.totalMelFrames})},
                           {"mel_length", newInt32Array({1}, config_.totalMelFrames)},
                           {"cache_channel", cacheChannel_},
                           {"cache_time", cacheTime_},
                           {"cache_len", cacheLen_},
                           {"prompt_id", newInt32Array({1}, currentPromptId_)}});
    } catch (const std::bad_alloc&) {}
    // These inputs are shared by every decode-model warm-up. If any of them cannot be allocated,
    // the remaining warm-ups and the completion log are skipped.
    ArrayPointer token, tokenLength, encoderStep;
    try {
        token = newInt32Array({1, 1}, config_.blankIdx);
        tokenLength = newInt32Array({1}, 1);
        encoderStep = newFloat32Array({1, config_.encoderDim, 1});
    } catch (const std::bad_alloc&) {
        return;
    }
    const std::map<std::string, coreml::MLFeatureValue> fused = {{"token", token},
                                                                 {"token_length", tokenLength},
                                                                 {"h_in", hState_},
                                                                 {"c_in", cState_},
                                                                 {"encoder", encoderStep}};
    // The decode models are warmed in the same order of preference as the load chain. Each fused
    // model gets one step from a blank token, and decoder and joint are warmed separately only
    // when both exist.
    if (decoderJointArgmax_) {
        warmUp(*decoderJointArgmax_, fused);
    } else if (decoderJoint_) {
        warmUp(*decoderJoint_, fused);
    } else if (decoder_ && joint_) {
        warmUp(*decoder_, {{"token", token}, {"token_length", tokenLength}, {"h_in", hState_}, {"c_in", cState_}});
        try {
            warmUp(*joint_, {{"encoder", encoderStep}, {"decoder", newFloat32Array({1, 640, 1})}});
        } catch (const std::bad_alloc&) {}
    }
    // The batched joint is warmed with its own prediction options, so its preallocated output
    // buffers are exercised with an input shaped by K.
    if (jointNoEncProjBatched_) {
        try {
            warmUp(*jointNoEncProjBatched_,
                   {{"encoder_proj", newFloat32Array({1, jointNoEncProjBatchedK_, 640})},
                    {"decoder", newFloat32Array({1, 640, 1})}},
                   jointNoEncProjBatchedPredictionOptions_.value_or(coreml::MLPredictionOptions{}));
        } catch (const std::bad_alloc&) {}
    }
    logger_.info("Model warm-up complete");
}

}  // namespace vokaline
