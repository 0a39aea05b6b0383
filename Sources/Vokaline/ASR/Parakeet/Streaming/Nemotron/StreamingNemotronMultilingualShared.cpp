// One variant folder loaded once for many multilingual recognizers.
#include "Platform/CoreML/MLState.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/ASR/Parakeet/VocabularyFileReading.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/CompiledModelLoading.h"
#include "Vokaline/Shared/PathExists.h"

namespace vokaline {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// Prefers the compiled `.mlmodelc` form, loaded as is, and only then hands the `.mlpackage` form
// to loadCompiledModel. For `name` "encoder" it checks `encoder.mlmodelc` first, then
// `encoder.mlpackage`. If neither exists it throws processingFailed naming both file names and the
// folder.
Manager::ModelPointer loadRequired(const fs::path& folder, const std::string& name,
                                   const coreml::MLModelConfiguration& configuration) {
    const std::string compiled = name + ".mlmodelc";
    const std::string package = name + ".mlpackage";
    if (pathExists(folder / compiled)) return coreml::MLModel::load(folder / compiled, configuration);
    if (pathExists(folder / package)) return loadCompiledModel(folder / package, configuration);
    throw ASRError::processingFailed("Neither " + compiled + " nor " + package + " found in " + folder.string());
}

// Looks for the files in the same order as loadRequired and logs which form was loaded. When
// neither form exists it returns nullptr instead of throwing, so the caller decides whether that
// absence is an error.
Manager::ModelPointer loadOptional(const fs::path& folder, const std::string& name,
                                   const coreml::MLModelConfiguration& configuration, const AppLogger& logger) {
    const std::string compiled = name + ".mlmodelc";
    const std::string package = name + ".mlpackage";
    if (pathExists(folder / compiled)) {
        auto model = coreml::MLModel::load(folder / compiled, configuration);
        logger.info("Loaded shared " + compiled);
        return model;
    }
    if (pathExists(folder / package)) {
        auto model = loadCompiledModel(folder / package, configuration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

}  // namespace

// Builds one bundle that many managers copy through loadFromShared. The configuration and metadata
// come first, then the models, then the decode-path checks, then the tokenizer. It throws on
// missing metadata, on invalid metadata, on a missing preprocessor or encoder, or when no usable
// decode path is present.
SharedNemotronMultilingualModels Manager::preloadShared(const fs::path& folder,
                                                        std::optional<coreml::MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    SharedNemotronMultilingualModels shared;
    // A supplied configuration is moved into the bundle; without one, the default for CPU plus
    // Neural Engine is used. `base` refers to that stored copy, so every load below uses exactly
    // the settings that consumers later copy.
    shared.mlConfiguration =
        configuration ? std::move(*configuration)
                      : MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuAndNeuralEngine);
    const auto& base = shared.mlConfiguration;
    logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    // Metadata is parsed and validated before any model is loaded, so a missing or invalid config
    // fails without paying for model loads.
    if (!pathExists(metadata))
        throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    shared.config = NemotronMultilingualStreamingConfig::fromMetadata(metadata);
    shared.config.validate();
    logger.info("Loaded multilingual config: " + std::to_string(shared.config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(shared.config.vocabSize) + ", " + std::to_string(shared.config.numPrompts) + " prompts");

    shared.preprocessor = loadRequired(folder, "preprocessor", base);
    shared.encoder = loadRequired(folder, "encoder", base);
    // The encoder counts as stateful only when the platform supports model state and the encoder
    // declares state. The state itself is not made here: each consumer makes its own in
    // loadFromShared, so streams never share encoder state.
    if (coreml::platformSupportsModelState() && !shared.encoder->modelDescription().stateDescriptionsByName.empty()) {
        shared.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }
    shared.decoder = loadOptional(folder, "decoder", base, logger);
    shared.joint = loadOptional(folder, "joint", base, logger);
    // Fused decoders are tried in priority order: argmax first, then noencproj only if argmax is
    // absent, then plain decoder_joint only if both are absent. At most one of the three fields
    // ends up set.
    shared.decoderJointArgmax = loadOptional(folder, "decoder_joint_argmax", base, logger);
    if (!shared.decoderJointArgmax)
        shared.decoderJointNoEncProj = loadOptional(folder, "decoder_joint_noencproj", base, logger);
    if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj)
        shared.decoderJoint = loadOptional(folder, "decoder_joint", base, logger);
    // The batched joint may load with compute units that differ from `base`; computeUnitOverride
    // derives them from `base` under the key VOKALINE_JOINT_BATCHED_CU.
    const auto batchedConfiguration = computeUnitOverride("VOKALINE_JOINT_BATCHED_CU", base, logger);
    shared.jointNoEncProjBatched = loadOptional(folder, "joint_noencproj_batched", batchedConfiguration, logger);

    // A folder needs either a fused decoder or both bare models. For example, a folder with
    // decoder but no joint and no fused model throws here.
    const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
    const bool bare = shared.decoder && shared.joint;
    if (!fused && !bare)
        throw ASRError::processingFailed("No decode path in " + folder.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    // The batched asset is refused unless both bare decoder and joint are loaded, even when a
    // fused path exists.
    if (shared.jointNoEncProjBatched && !bare)
        throw ASRError::processingFailed(
            "Smart speculation asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs "
            "both. "
            "Either add them or remove the smart-speculation asset.");
    if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    // The lambda reads `shared.config` by reference for the language-tag ids, so the config must
    // already be parsed at this point.
    shared.tokenizer = readingVocabularyFile(folder, "tokenizer.json", [&](const fs::path& file) {
        return std::make_shared<const NemotronMultilingualTokenizer>(file, shared.config.langTagTokenIds);
    });
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return shared;
}

// Validation runs before the lock and before anything is cleared, so an invalid bundle throws and
// leaves the manager as it was. The model pointers are shared with the bundle and every other
// consumer; only the stream state below is per manager.
void Manager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    shared.config.validate();
    std::lock_guard lock(mutex_);
    clearModelsAndStreamState();
    mlConfiguration_ = shared.mlConfiguration;
    config_ = shared.config;
    // Decoding starts from the blank token and the config's default prompt.
    lastToken_ = static_cast<int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
    preprocessor_ = shared.preprocessor;
    encoder_ = shared.encoder;
    decoder_ = shared.decoder;
    joint_ = shared.joint;
    decoderJoint_ = shared.decoderJoint;
    decoderJointArgmax_ = shared.decoderJointArgmax;
    decoderJointNoEncProj_ = shared.decoderJointNoEncProj;
    jointNoEncProjBatched_ = shared.jointNoEncProjBatched;
    tokenizer_ = shared.tokenizer;
    // Runs only after every model pointer is in place; encoder state, states, prediction options
    // and step buffers follow, all built from the models just assigned.
    takeBatchWidthFromModel(false);
    if (coreml::platformSupportsModelState() && shared.encoderIsStateful && encoder_)
        encoderState_ = encoder_->makeState();
    resetStatesLocked();
    makeAllPredictionOptions();
    makeStepBuffers();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs) +
                 "ms chunks).");
}

}  // namespace vokaline
