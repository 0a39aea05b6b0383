/*
 * Downloads, checks and loads the Parakeet bundle set for a model version. File names come from
 * the AsrModelVersion functions. Each bundle is fetched one at a time through an AsrModelLoader,
 * the hub loader unless one is supplied, into the models root above the given directory, and
 * presence is checked in the version's repository folder under that root. load opens the front
 * end, decoder and joint in that order and throws when a required one is missing; it then tries an
 * optional CTC head for tdtCtc110m and parses the vocabulary last. The other static loaders only
 * fix the directory, version or precision before calling load.
 */
#include "Vokaline/ASR/Parakeet/AsrModels.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/StringUtils.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;
using coreml::MLModelConfiguration;

namespace {

const AppLogger& asrModelsLogger() {
    // The function-local static is created once on first use, and C++ makes that initialization
    // thread-safe.
    static const AppLogger instance("AsrModels");
    return instance;
}

fs::path asrRepositoryFolder(const fs::path& directory, AsrModelVersion version) {
    return MLModelConfigurationUtils::repositoryFolder(directory, repository(version));
}

// An empty std::function means the caller supplied no loader, so the hub loader is used.
AsrModelLoader loaderOrDefault(const AsrModelLoader& loader) { return loader ? loader : hubModelLoader(); }

std::string withoutCoreMLSuffix(std::string name) {
    // Erases the first "-coreml" (7 characters) and then lowercases the name. For example,
    // "Parakeet-X-coreml" becomes "parakeet-x".
    if (const size_t at = name.find("-coreml"); at != std::string::npos) name.erase(at, 7);
    return StringUtils::asciiLowercased(name);
}

// The vocabulary's shapes; entries of the wrong kind are an unexpected format,
// and a bare scalar is no vocabulary document at all.
Vocabulary asrVocabularyFromJSON(const nlohmann::json& json) {
    if (auto vocabulary = vocabularyFromJSON(json)) return std::move(*vocabulary);
    // Only array or object documents that fail to convert raise the format error; any other JSON
    // kind raises a decoding error.
    if (json.is_array() || json.is_object())
        throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
    throw platform::DecodingError("", "expected an array or an object");
}

}  // namespace

AsrModelLoader hubModelLoader() {
    return [](Repo repo, const std::vector<std::string>& names, const fs::path& directory, MLComputeUnits units,
              const std::optional<std::string>& variant, const DownloadProgressHandler& progress) {
        // The lambda forwards every argument unchanged, adapting DownloadUtils::loadModels to the
        // AsrModelLoader signature.
        return DownloadUtils::loadModels(repo, names, directory, units, variant, progress);
    };
}

std::string computeUnitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only for a raw value outside the four enumerators; that value is printed in the
    // name.
    return "unknown(" + std::to_string(static_cast<int32_t>(units)) + ")";
}

// Returns the generic ASR set, which the free requiredModelNames also gives v2; it ignores version
// and precision.
const ModelNameSet& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

MLModelConfiguration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    // Any value of the CI environment variable, even an empty one, selects the CPU-only path.
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repository(version));
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const DownloadProgressHandler& progressHandler,
                             const AsrModelLoader& loader) {
    const fs::path target = to.value_or(defaultCacheDirectory(version));
    asrModelsLogger().info("Downloading ASR models to: " + target.string());
    // The loader receives this root and adds the repository folder name itself, so files land in
    // the version's canonical folder whatever the last component of target is.
    const fs::path parent = MLModelConfigurationUtils::modelsRoot(target);
    if (force) {
        // The folder that is read and refilled, whatever `to` is called.
        const fs::path folder = asrRepositoryFolder(target, version);
        std::error_code error;
        // symlink_status also sees a dangling link, and its error_code overload does not throw;
        // remove_all here is the throwing overload.
        if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) fs::remove_all(folder);
    } else if (modelsExist(target, version, encoderPrecision)) {
        asrModelsLogger().info("ASR models already present at: " + target.string());
        return target;
    }
    const MLComputeUnits defaultUnits = defaultConfiguration().computeUnits;
    std::vector<std::pair<std::string, MLComputeUnits>> list;
    // A fused front end has one preprocessor bundle on the default units; a split one puts the
    // preprocessor on the CPU only and the encoder on the default units.
    if (hasFusedEncoder(version)) {
        list.emplace_back(preprocessorFileName(version), defaultUnits);
    } else {
        list.emplace_back(preprocessorFileName(version), MLComputeUnits::cpuOnly);
        // Dereferencing is valid here because encoderFileName returns nullopt only for fused
        // versions.
        list.emplace_back(*encoderFileName(version, encoderPrecision), defaultUnits);
    }
    list.emplace_back(decoderFileName(version), defaultUnits);
    list.emplace_back(jointFileName(version), defaultUnits);
    const AsrModelLoader load = loaderOrDefault(loader);
    // Each bundle is a separate call, in list order; the returned models are discarded, so only
    // fetching and any thrown error matter.
    for (const auto& [file, units] : list)
        load(repository(version), {file}, parent, units, hubVariant(version, encoderPrecision), progressHandler);
    asrModelsLogger().info("Successfully downloaded ASR models");
    return target;
}

AsrModels AsrModels::load(const fs::path& directory, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler, const AsrModelLoader& loader) {
    asrModelsLogger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path parent = MLModelConfigurationUtils::modelsRoot(directory);
    const Repo repo = repository(version);
    const auto variant = hubVariant(version, encoderPrecision);
    const AsrModelLoader loadModels = loaderOrDefault(loader);

    AsrModels models;
    models.configuration = config;
    models.version = version;
    // Index 0 is always the preprocessor and index 1, present only for split front ends, is the
    // encoder; the assignment in the loop relies on this order.
    std::vector<std::pair<std::string, MLComputeUnits>> frontEnd;
    if (hasFusedEncoder(version)) {
        frontEnd.emplace_back(preprocessorFileName(version), config.computeUnits);
    } else {
        frontEnd.emplace_back(preprocessorFileName(version), MLComputeUnits::cpuOnly);
        frontEnd.emplace_back(*encoderFileName(version, encoderPrecision),
                              encoderComputeUnits.value_or(config.computeUnits));
    }
    for (size_t i = 0; i < frontEnd.size(); ++i) {
        const auto& [file, units] = frontEnd[i];
        // loadedModel picks the named bundle out of the loader's result; when it is null nothing
        // is assigned, and the checks after the loop throw.
        if (auto model =
                DownloadUtils::loadedModel(loadModels(repo, {file}, parent, units, variant, progressHandler), file)) {
            (i == 0 ? models.preprocessor : models.encoder) = std::move(model);
            asrModelsLogger().info("Loaded " + file + " with compute units: " + computeUnitsName(units));
        }
    }
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    // usesSplitFrontend is false only for tdtCtc110m, matching hasFusedEncoder, so a missing
    // encoder is an error exactly when encoderFileName gave a name.
    if (models.usesSplitFrontend() && !models.encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    const std::string decoderFile = decoderFileName(version);
    models.decoder = DownloadUtils::loadedModel(
        loadModels(repo, {decoderFile}, parent, config.computeUnits, variant, progressHandler), decoderFile);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");

    const std::string jointFile = jointFileName(version);
    models.joint = DownloadUtils::loadedModel(
        loadModels(repo, {jointFile}, parent, config.computeUnits, variant, progressHandler), jointFile);
    if (!models.joint)
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + jointFile +
            (version == AsrModelVersion::v3
                 ? " (required for v3; delete the models directory to force a fresh download)"
                 : ""));
    asrModelsLogger().info("Loaded " + jointFile);

    // The CTC head is optional. A copy in the local tdtCtc110m folder is tried first, then the
    // separate parakeetCtc110m repository with no variant. Failures are only logged, and ctcHead
    // may stay null.
    if (version == AsrModelVersion::tdtCtc110m) {
        const std::string headFile(ModelNames::ASR::ctcHeadFile);
        const fs::path local = parent / repo::folderName(Repo::parakeetTdtCtc110m) / headFile;
        std::error_code error;
        bool loadedLocally = false;
        if (fs::exists(local, error)) {
            try {
                models.ctcHead = coreml::MLModel::load(local, MLModelConfiguration{config.computeUnits, false});
                asrModelsLogger().info("[Beta] Loaded CTC head model from local directory");
                loadedLocally = true;
            } catch (const std::exception&) {
                asrModelsLogger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        // The hub fallback also runs when a local file exists but failed to load.
        if (!loadedLocally) {
            try {
                models.ctcHead =
                    DownloadUtils::loadedModel(loadModels(Repo::parakeetCtc110m, {headFile}, parent,
                                                          config.computeUnits, std::nullopt, progressHandler),
                                               headFile);
                if (models.ctcHead) asrModelsLogger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (const std::exception& failure) {
                asrModelsLogger().warning(std::string("CTC head model not available: ") + failure.what());
            }
        }
    }

    // The vocabulary is read after every model loaded, and any failure here throws, so a returned
    // set always has one.
    models.vocabulary = loadVocabulary(directory, version);
    asrModelsLogger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler) {
    // Download runs without force, so an already complete cache is reused as is.
    const fs::path directory = download(to, false, version, encoderPrecision, progressHandler);
    return load(directory, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler) {
    // The precision is fixed to int8 here, whatever was downloaded.
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler) {
    // Always loads v3 at int8, from `from` or from v3's default cache.
    return load(from.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = asrRepositoryFolder(directory, version);
    std::error_code error;
    for (const auto& name : vokaline::requiredModelNames(version, encoderPrecision))
        if (!fs::exists(folder / name, error)) return false;
    return fs::exists(folder / vocabularyFileName(version), error);
}

AsrModelVersion AsrModels::guessedVersion(const fs::path& directory) {
    // Lowercasing makes matching case-insensitive. Checks run in order and the first substring
    // found wins; for example, ".../Parakeet-TDT-CTC-110M" yields tdtCtc110m before any other test
    // runs.
    const std::string path = StringUtils::asciiLowercased(directory.string());
    if (path.find("parakeet-tdt-ctc-110m") != std::string::npos) return AsrModelVersion::tdtCtc110m;
    // Repository folder names are compared lowercased and without their "-coreml" part.
    if (path.find(withoutCoreMLSuffix(repo::folderName(Repo::parakeetV2))) != std::string::npos)
        return AsrModelVersion::v2;
    if (path.find(withoutCoreMLSuffix(repo::folderName(Repo::parakeetV3))) != std::string::npos)
        return AsrModelVersion::v3;
    if (path.find("parakeet-ja") != std::string::npos) return AsrModelVersion::tdtJa;
    return AsrModelVersion::v3;
}

bool AsrModels::modelsExist(const fs::path& directory) {
    // The precision is assumed to be int8, so v3 is checked against its int8 encoder file.
    return modelsExist(directory, guessedVersion(directory), ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path directory = defaultCacheDirectory(version);
    // Only after every file is present is each bundle opened on the CPU; the first bundle that
    // fails to open is logged and ends the check with false.
    if (!modelsExist(directory, version, encoderPrecision)) {
        asrModelsLogger().info("Model validation failed: model files not found");
        return false;
    }
    const fs::path folder = asrRepositoryFolder(directory, version);
    const MLModelConfiguration cpuOnly{MLComputeUnits::cpuOnly, false};
    std::vector<std::pair<std::string, std::string>> bundles = {{"Preprocessor", preprocessorFileName(version)}};
    // The encoder entry is added only when the version has a separate encoder bundle.
    if (const auto encoder = encoderFileName(version, encoderPrecision)) bundles.emplace_back("Encoder", *encoder);
    bundles.emplace_back("Decoder", decoderFileName(version));
    bundles.emplace_back("Joint", jointFileName(version));
    for (const auto& [label, file] : bundles) {
        try {
            // The loaded model is discarded; only whether loading throws matters.
            coreml::MLModel::load(folder / file, cpuOnly);
        } catch (const std::exception& failure) {
            asrModelsLogger().error("Model validation failed: " + label + " - " + failure.what());
            return false;
        }
    }
    return true;
}

Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    const std::string file = vocabularyFileName(version);
    const fs::path path = asrRepositoryFolder(directory, version) / file;
    std::error_code error;
    // A missing file raises modelNotFound with the file name and path, distinct from the
    // loadingFailed raised for a file that is present but unusable.
    if (!fs::exists(path, error)) {
        asrModelsLogger().warning("Vocabulary file not found at " + path.string() +
                                  ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file, path);
    }
    try {
        Vocabulary vocabulary = asrVocabularyFromJSON(platform::parseJson(platform::readFileContents(path)));
        asrModelsLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                               path.string());
        return vocabulary;
    } catch (const AsrModelsError&) {
        throw;
    } catch (const std::exception& failure) {
        asrModelsLogger().error("Failed to load or parse vocabulary file at " + path.string() + ": " + failure.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

}  // namespace vokaline
