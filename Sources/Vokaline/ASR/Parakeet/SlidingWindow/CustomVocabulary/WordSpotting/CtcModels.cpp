/*
 * Finds, fetches and opens the CTC mel-spectrogram and encoder bundles together with their
 * vocabulary. download resolves the repository folder, returns early when modelsExist holds unless
 * forced, or removes it and asks the loader for each bundle in turn in the folder's parent; load
 * asks the loader for both bundles in one call and then reads vocab.json from the folder;
 * downloadAndLoad chains the two. loadDirect skips the loader, opening the bundles from the folder
 * itself and compiling one when a direct load fails. Every path uses defaultConfiguration, so the
 * returned configuration is always cpuAndNeuralEngine.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.h"

#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/CompiledModelLoading.h"
#include "Vokaline/Shared/PathExists.h"

#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using coreml::MLModelConfiguration;

namespace {

const AppLogger& ctcModelsLogger() {
    // Built on first use; the language makes that initialization thread-safe.
    static const AppLogger instance("CtcModels");
    return instance;
}

// The recognizer's names of the four known units; any other value is plainly "unknown" here.
std::string ctcUnitsName(MLComputeUnits units) {
    const std::string name = computeUnitsName(units);
    // Any name beginning with "unknown" collapses to exactly "unknown", so log lines stay uniform.
    return name.starts_with("unknown") ? "unknown" : name;
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(variant));
}

bool CtcModels::modelsExist(const fs::path& folder) {
    // Stops at the first missing model; the vocabulary is checked only after all required models
    // are found.
    for (const std::string& name : ModelNames::CTC::requiredModels())
        if (!pathExists(folder / name)) return false;
    return pathExists(folder / ModelNames::CTC::vocabularyPath);
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force,
                             const AsrModelLoader& loader) {
    const Repo repo = repository(variant);
    // The folder the hub loader fills, whatever the given folder is called.
    const fs::path folder =
        MLModelConfigurationUtils::repositoryFolder(to.value_or(defaultCacheDirectory(variant)), repo);
    ctcModelsLogger().info("Preparing CTC models (" + displayName(variant) + ") at: " + folder.string());
    // The hub loader works in this parent directory, not in the repository folder itself.
    const fs::path modelsRoot = folder.parent_path();
    if (force) {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link still counts as present and is
        // removed; the status call's error is kept out of the way and remove_all's own failure is
        // thrown.
        if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) fs::remove_all(folder);
    } else if (modelsExist(folder)) {
        // The loader is not called at all on this path.
        ctcModelsLogger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    // An empty loader function means the hub loader.
    const AsrModelLoader load = loader ? loader : hubModelLoader();
    for (const std::string_view bundle : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath})
        load(repo, {std::string(bundle)}, modelsRoot, MLComputeUnits::cpuAndNeuralEngine, std::nullopt, {});
    ctcModelsLogger().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
    return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant, const AsrModelLoader& loader) {
    ctcModelsLogger().info("Loading CTC models (" + displayName(variant) + ") from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    const std::string melName(ModelNames::CTC::melSpectrogramPath);
    const std::string encoderName(ModelNames::CTC::audioEncoderPath);
    const AsrModelLoader loadModels = loader ? loader : hubModelLoader();
    // Both names go in one loader call, whose map is keyed by those same names.
    const DownloadUtils::LoadedModels loaded =
        loadModels(repository(variant), {melName, encoderName}, MLModelConfigurationUtils::modelsRoot(folder),
                   configuration.computeUnits, std::nullopt, {});
    const auto mel = loaded.find(melName);
    const auto encoder = loaded.find(encoderName);
    // A missing entry and a null model count alike as a failure.
    if (mel == loaded.end() || !mel->second || encoder == loaded.end() || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    // Read only after both models loaded, so a missing vocab.json is reported after any model
    // error.
    Vocabulary vocabulary = loadVocabulary(folder);
    ctcModelsLogger().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
    // The shared pointers are copied, so the result shares the model objects held by the loader's
    // map.
    return {mel->second, encoder->second, configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant,
                                     const AsrModelLoader& loader) {
    // Without force, a folder that already holds every file is loaded as it stands.
    return load(download(to, variant, false, loader), variant, loader);
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    const auto loadBundle = [&](std::string_view name, std::string_view bundle) {
        const fs::path path = folder / bundle;
        // A missing bundle throws before any load attempt, so no compilation is tried for it.
        if (!pathExists(path)) throw AsrModelsError::modelNotFound(std::string(name), path);
        try {
            auto model = coreml::MLModel::load(path, configuration);
            ctcModelsLogger().info("Loaded " + std::string(name) + " directly from: " + path.string());
            return model;
        } catch (const std::exception&) {
            ctcModelsLogger().info("Direct load failed, attempting compilation...");
        }
        return loadCompiledModel(path, configuration);
    };
    // The mel bundle is loaded first, so when both fail its error is the one reported.
    auto mel = loadBundle(ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath);
    auto encoder = loadBundle(ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath);
    ctcModelsLogger().info("CTC models loaded with computeUnits: " + ctcUnitsName(configuration.computeUnits));
    Vocabulary vocabulary = loadVocabulary(folder);
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return {std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

Vocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / ModelNames::CTC::vocabularyPath;
    if (!pathExists(file)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    Vocabulary vocabulary = Tokenizer(file).vocabulary();
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           file.string());
    return vocabulary;
}

}  // namespace vokaline
