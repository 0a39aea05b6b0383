/*
 * Describes, downloads and loads a language's Parakeet model set. `chosenEncoder` picks the int8
 * or fp32 encoder name. `download` and `load` both fetch through `loadWith`, which uses the
 * injected loader when one is given and `DownloadUtils` otherwise, and both hand it the parent of
 * the models' folder. `load` then reads the vocabulary JSON from the folder itself. `modelsExist`
 * is what lets `download` skip fetching when the files are already there.
 */
#include "Vokaline/ASR/Parakeet/ParakeetLanguageModels.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

namespace {

// The folder that holds the models' folder, with any trailing separator ignored: "/m/repo/" and
// "/m/repo" both give "/m".
fs::path parentOf(const fs::path& directory) {
    fs::path path = directory;
    if (!path.empty() && !path.has_filename()) path = path.parent_path();
    return path.parent_path();
}

// Any error while examining the path counts as absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A non-empty loader takes precedence; both paths receive the same arguments, with nullopt in the
// fifth place.
DownloadUtils::LoadedModels loadWith(const AsrModelLoader& loader, Repo repo, const std::vector<std::string>& names,
                                     const fs::path& directory, MLComputeUnits units,
                                     const DownloadProgressHandler& progress) {
    if (loader) return loader(repo, names, directory, units, std::nullopt, progress);
    return DownloadUtils::loadModels(repo, names, directory, units, std::nullopt, progress);
}

Vocabulary readVocabulary(const ParakeetLanguageDescription& language, const fs::path& directory,
                          const AppLogger& logger) {
    const fs::path path = directory / language.vocabularyFile;
    // The file is reported as "vocab.json" whatever name the language gives it.
    if (!present(path)) throw AsrModelsError::modelNotFound("vocab.json", path);
    const std::string contents = platform::readFileContents(path);  // a read error passes unchanged
    // A parse failure and JSON that is neither an array nor a dictionary both end in this same
    // error.
    const auto unexpected = [] {
        return AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    };
    nlohmann::json json;
    try {
        json = platform::parseJson(contents);
    } catch (const platform::DecodingError&) {
        throw unexpected();
    }
    std::optional<Vocabulary> read = vocabularyFromJSON(json);
    if (!read) throw unexpected();
    Vocabulary vocabulary = std::move(*read);
    logger.info("Loaded " + language.languageName + " vocabulary with " + std::to_string(vocabulary.size()) +
                " tokens from " + path.string());
    return vocabulary;
}

}  // namespace

// The fp32 file is chosen only when the language has one and int8 was not asked for; without an
// fp32 name it falls back to `encoderFile`.
std::string ParakeetLanguageDescription::chosenEncoder(bool useInt8Encoder) const {
    if (hasFp32Encoder && !useInt8Encoder) return fp32EncoderFile.value_or(encoderFile);
    return encoderFile;
}

coreml::MLModelConfiguration ParakeetLanguageModelSet::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

fs::path ParakeetLanguageModelSet::defaultCacheDirectory(const ParakeetLanguageDescription& language) {
    return MLModelConfigurationUtils::defaultModelsDirectory(language.repo);
}

fs::path ParakeetLanguageModelSet::download(const ParakeetLanguageDescription& language,
                                            const std::optional<fs::path>& to, bool useInt8Encoder,
                                            bool downloadBothEncoders, bool force,
                                            const DownloadProgressHandler& progressHandler,
                                            const AsrModelLoader& loader) {
    const AppLogger logger(language.logCategory);
    // With no `to`, the repo's default models folder is used.
    const fs::path target = to.value_or(defaultCacheDirectory(language));
    logger.info("Preparing " + language.languageName + " models at: " + target.string());
    // Downloads go into the parent, and the loader is given that parent together with the repo.
    const fs::path parent = parentOf(target);
    if (force) {
        // The folder that is read and refilled, whatever `to` is called.
        const fs::path folder = parent / repo::folderName(language.repo);
        std::error_code error;
        // `symlink_status` also sees a dangling link; `remove_all` without an error code throws if
        // removal fails.
        if (fs::symlink_status(folder, error).type() != fs::file_type::not_found) fs::remove_all(folder);
    } else if (modelsExist(language, target)) {
        logger.info(language.languageName + " models already present at: " + target.string());
        return target;
    }
    std::vector<std::string> names = {language.preprocessorFile, language.decoderFile,
                                      language.chosenEncoder(useInt8Encoder)};
    // The second encoder is the one not chosen, and it is added only when both are asked for and
    // an fp32 name exists.
    if (language.hasFp32Encoder && downloadBothEncoders && language.fp32EncoderFile)
        names.push_back(useInt8Encoder ? *language.fp32EncoderFile : language.encoderFile);
    if (language.jointFile) names.push_back(*language.jointFile);
    // Only the fetching matters here; the loaded models are dropped.
    loadWith(loader, language.repo, names, parent, MLComputeUnits::cpuAndNeuralEngine, progressHandler);
    logger.info("Successfully downloaded " + language.languageName + " models");
    return target;
}

ParakeetLanguageModelSet ParakeetLanguageModelSet::load(
    const ParakeetLanguageDescription& language, const fs::path& directory, bool useInt8Encoder,
    const std::optional<coreml::MLModelConfiguration>& configuration, const DownloadProgressHandler& progressHandler,
    const AsrModelLoader& loader) {
    const AppLogger logger(language.logCategory);
    logger.info("Loading " + language.languageName + " models from: " + directory.string());
    ParakeetLanguageModelSet set;
    // The configuration's compute units are what the loader receives below.
    set.configuration = configuration.value_or(defaultConfiguration());
    set.blankId = language.blankId;
    const std::string encoderFile = language.chosenEncoder(useInt8Encoder);
    std::vector<std::string> names = {language.preprocessorFile, encoderFile, language.decoderFile};
    if (language.jointFile) names.push_back(*language.jointFile);
    const auto loaded =
        loadWith(loader, language.repo, names, parentOf(directory), set.configuration.computeUnits, progressHandler);
    set.preprocessor = DownloadUtils::loadedModel(loaded, language.preprocessorFile);
    set.encoder = DownloadUtils::loadedModel(loaded, encoderFile);
    set.decoder = DownloadUtils::loadedModel(loaded, language.decoderFile);
    // Any of the three being absent from the loaded set fails the whole load.
    if (!set.preprocessor || !set.encoder || !set.decoder)
        throw AsrModelsError::loadingFailed("Failed to load " + language.languageName +
                                            " models (preprocessor, encoder, or decoder missing)");
    if (language.jointFile) {
        set.joint = DownloadUtils::loadedModel(loaded, *language.jointFile);
        if (!set.joint) throw AsrModelsError::loadingFailed("Failed to load " + language.languageName + " joint model");
    }
    // "default" marks a language that has only one encoder.
    const std::string label = language.hasFp32Encoder ? (useInt8Encoder ? "int8" : "fp32") : "default";
    logger.info("Loaded preprocessor, encoder (" + label + "), decoder" + (set.joint ? ", and joint" : ""));
    // The vocabulary is read only after every model has loaded, so a model failure is reported
    // first.
    set.vocabulary = readVocabulary(language, directory, logger);
    logger.info("Successfully loaded " + language.languageName + " models with " +
                std::to_string(set.vocabulary.size()) + " tokens");
    return set;
}

bool ParakeetLanguageModelSet::modelsExist(const ParakeetLanguageDescription& language, const fs::path& directory) {
    if (!present(directory / language.preprocessorFile) || !present(directory / language.decoderFile)) return false;
    // With an fp32 name, either encoder being present is enough.
    if (language.hasFp32Encoder && language.fp32EncoderFile) {
        if (!present(directory / language.encoderFile) && !present(directory / *language.fp32EncoderFile)) return false;
    } else if (!present(directory / language.encoderFile)) {
        return false;
    }
    if (language.jointFile && !present(directory / *language.jointFile)) return false;
    // The vocabulary is checked last; its presence decides the result once every model file is
    // there.
    return present(directory / language.vocabularyFile);
}

}  // namespace vokaline
