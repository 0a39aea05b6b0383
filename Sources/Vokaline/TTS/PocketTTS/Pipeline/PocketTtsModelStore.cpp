/*
 * Loads the PocketTTS models and constants on demand and hands them out under one mutex.
 * loadIfNeeded ensures the files are present without holding the lock. Under the lock it then
 * builds a Parts for either the stateful pipeline, used by aneState placement, or the
 * separate-model pipeline, and stores it in loaded_ as its last step. Every getter copies one
 * piece out of loaded_ and throws modelNotFound when that piece is absent. Voice data are cached
 * per name, and the Mimi encoder for voice cloning is loaded separately by
 * loadMimiEncoderIfNeeded.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/Elapsed.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Shared/ModelPresence.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <charconv>
#include <chrono>

namespace vokaline {

namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using Clock = std::chrono::steady_clock;

// The seconds since `start` with two decimals ("1.25").
std::string secondsSinceText(Clock::time_point start) {
    const double seconds = platform::secondsSince(start);
    char text[64];
    // Fixed notation with two decimals, e.g. 1.254 seconds becomes "1.25".
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

std::shared_ptr<coreml::MLModel> load(const fs::path& folder, MLComputeUnits units,
                                      std::optional<std::string> function = std::nullopt) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    // A nullopt leaves functionName unset; the state pipeline passes a function name to load one
    // function of its bundle.
    configuration.functionName = std::move(function);
    return coreml::MLModel::load(folder, configuration);
}

// Both overloads turn an empty result into PocketTTSError::modelNotFound with the given message;
// callers pass an empty value when loaded_ itself is absent.
template <class Value>
const Value& required(const std::optional<Value>& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

template <class Value>
const std::shared_ptr<Value>& required(const std::shared_ptr<Value>& pointer, const char* message) {
    if (!pointer) throw PocketTTSError::modelNotFound(message);
    return pointer;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      logger_("com.vokaline.tts", "PocketTtsModelStore") {}

void PocketTtsModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return;
    }
    // Runs with the lock released, so other callers can take the mutex while files are being
    // ensured.
    const fs::path languageRoot =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_);

    std::lock_guard lock(mutex_);
    logger_.info("Loading PocketTTS CoreML models (language=" + pocket_tts_language::rawValue(language_) +
                 ", precision=" + std::string(caseName(precision_)) + ")...");
    Parts loaded;
    // Unsupported platforms fail here, before any model in the bundle is loaded.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!coreml::platformSupportsModelState()) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires stateful model support (MLState and multifunction CoreML "
                "models).");
        }
        loaded = loadStatePipeline(languageRoot);
    } else {
        loaded = loadModels(languageRoot);
    }
    // Constants load for both pipelines. loaded_ is assigned only at the very end, so a throw
    // anywhere above leaves the store unloaded, and a later call starts again.
    loaded.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    logger_.info("PocketTTS constants loaded");
    loaded.languageRoot = languageRoot;
    loaded_ = std::move(loaded);
}

PocketTtsModelStore::Parts PocketTtsModelStore::loadModels(const fs::path& languageRoot) const {
    namespace names = ModelNames::PocketTTS;
    // Here placement is either ane or the default; aneState never reaches loadModels.
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    const std::string prefillName(ane ? names::condPrefillAneFile : names::condPrefillFile);
    const std::string flowlmName = ane ? std::string(names::flowlmStepAneFile) : names::flowlmStepFileFor(precision_);
    const auto flowlmUnits = ane ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;

    const auto start = Clock::now();
    Parts loaded;
    const auto loadLogged = [&](const std::string& name, MLComputeUnits units) {
        auto model = load(languageRoot / name, units);
        logger_.info("Loaded " + name + " (computeUnits=" + std::to_string(static_cast<int>(units)) + ")");
        return model;
    };
    loaded.condPrefill = loadLogged(prefillName, MLComputeUnits::all);
    // Both getters return the same model object, and condPrefillLayerKeys below copies the same
    // layer keys.
    loaded.condStep = loaded.condPrefill;
    loaded.flowlmStep = loadLogged(flowlmName, flowlmUnits);
    loaded.flowDecoder = loadLogged(std::string(names::flowDecoderFusedFile), MLComputeUnits::all);
    // The Mimi decoder runs on the CPU only in both pipelines.
    loaded.mimiDecoder = loadLogged(std::string(names::mimiDecoderFile), MLComputeUnits::cpuOnly);

    const std::int64_t layers = pocket_tts_language::transformerLayers(language_);
    using Kind = PocketTtsLayerKeys::ModelKind;
    // ANE models use fixed output names. Others are discovered against the language's layer count,
    // and a DiscoveryError from them propagates out of loadIfNeeded.
    if (ane) {
        loaded.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioning);
        loaded.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        loaded.condLayerKeys = PocketTtsLayerKeys::discover(*loaded.condPrefill, Kind::conditioning, layers,
                                                            std::string(names::condPrefill));
        loaded.flowlmLayerKeys =
            PocketTtsLayerKeys::discover(*loaded.flowlmStep, Kind::flowLM, layers, std::string(names::flowlmStep));
    }
    loaded.condPrefillLayerKeys = loaded.condLayerKeys;
    loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("All PocketTTS models loaded in " + secondsSinceText(start) + "s");
    return loaded;
}

PocketTtsModelStore::Parts PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) const {
    namespace names = ModelNames::PocketTTS;
    const auto start = Clock::now();
    const fs::path bundle = languageRoot / names::pocketStateFile;
    Parts loaded;
    // Two functions of one bundle, each loaded as its own MLModel. condPrefill, condStep,
    // flowlmStep, flowDecoder and their layer keys stay empty, so those getters throw
    // modelNotFound in this placement.
    loaded.stateModels = PocketTtsStateModels{
        load(bundle, MLComputeUnits::cpuAndNeuralEngine, std::string(names::StateFunction::prefill)),
        load(bundle, MLComputeUnits::cpuAndNeuralEngine, std::string(names::StateFunction::generate))};
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=cpuAndNeuralEngine)");
    loaded.mimiDecoder = load(languageRoot / names::mimiDecoderFile, MLComputeUnits::cpuOnly);
    loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=cpuOnly)");
    logger_.info("PocketTTS state-pipeline models loaded in " + secondsSinceText(start) + "s");
    return loaded;
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    // Every getter has this shape: hold the lock, then copy the piece out or throw when loaded_ or
    // the piece is missing.
    return required(loaded_ ? loaded_->stateModels : std::nullopt, "PocketTTS state models not loaded");
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->condStep : nullptr, "PocketTTS cond_step model not loaded");
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->condPrefill : nullptr, "PocketTTS cond_prefill model not loaded");
}

// Unlike the getters, reports absence as false instead of throwing.
bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return loaded_ && loaded_->condPrefill;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    // Returns nullopt both before loading and under aneState placement, instead of throwing.
    return loaded_ ? loaded_->condPrefillLayerKeys : std::nullopt;
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->flowlmStep : nullptr, "PocketTTS flowlm_step model not loaded");
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->flowDecoder : nullptr, "PocketTTS flow_decoder model not loaded");
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->mimiDecoder : nullptr, "PocketTTS mimi_decoder model not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->constants : nullptr, "PocketTTS constants not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->condLayerKeys : std::nullopt, "PocketTTS cond_step layer keys not discovered");
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->flowlmLayerKeys : std::nullopt,
                    "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->mimiKeys : std::nullopt, "PocketTTS mimi_decoder keys not discovered");
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return required(loaded_ ? loaded_->languageRoot : std::nullopt, "PocketTTS repository not loaded");
}

PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& name) {
    fs::path languageRoot;
    {
        std::lock_guard lock(mutex_);
        // A cached voice returns without calling ensureVoice. Before loading succeeds, a call
        // throws modelNotFound.
        if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end()) return cached->second;
        languageRoot = required(loaded_ ? loaded_->languageRoot : std::nullopt, "PocketTTS repository not loaded");
    }
    // Runs unlocked; concurrent misses for one name each call ensureVoice, and the last write to
    // the cache stays.
    PocketTtsVoiceData voice = PocketTtsResourceDownloader::ensureVoice(name, language_, languageRoot);
    std::lock_guard lock(mutex_);
    voiceCache_[name] = voice;
    return voice;
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        // Depends only on mimiEncoder_ and directory_, so the encoder can be loaded before or
        // without loadIfNeeded.
        if (mimiEncoder_) return;
    }
    const fs::path bundle = PocketTtsResourceDownloader::ensureMimiEncoder(directory_);
    std::lock_guard lock(mutex_);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    mimiEncoder_ = load(bundle, MLComputeUnits::cpuAndGPU);
    logger_.info("Mimi encoder loaded in " + secondsSinceText(start) + "s");
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return loadedEncoder();
}

std::shared_ptr<coreml::MLModel> PocketTtsModelStore::loadedEncoder() const {
    // Reads mimiEncoder_ without locking; its one caller in this code, mimiEncoder, holds mutex_
    // around the call.
    return required(mimiEncoder_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!loaded_ || !loaded_->languageRoot) return false;
    // Looks two directories above the language root, and answers false before the main models are
    // loaded.
    return ModelPresence::isPresent(loaded_->languageRoot->parent_path().parent_path() /
                                    ModelNames::PocketTTS::mimiEncoderFile);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) const {
    // Throws until loadMimiEncoderIfNeeded has succeeded. The shared pointer keeps the encoder
    // alive during cloning while the lock is not held.
    const std::shared_ptr<coreml::MLModel> encoder = mimiEncoder();
    return PocketTtsVoiceCloner::cloneVoice(audioFile, *encoder);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) const {
    const std::shared_ptr<coreml::MLModel> encoder = mimiEncoder();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder);
}

}  // namespace vokaline
