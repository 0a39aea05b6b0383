/*
 * Builds the diarizer's pair of loaded models in one of two ways: by fetching the repository's
 * bundles and loading them through the download helpers, with one cache-repair retry, or by
 * loading two compiled bundles the caller already has. The `load` and `downloadIfNeeded` overloads
 * that take a directory all end in `download()`. `download()` resolves the directory and the
 * compute units, asks the loader for a name-to-model map, and picks the segmentation and embedding
 * models out of that map by file name.
 */
#include "Vokaline/Diarizer/Core/DiarizerModels.h"

#include "Platform/Elapsed.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/Download/ModelCacheRepair.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/DiarizerError.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <chrono>
#include <cstdlib>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// A function-local static is built on its first call, and since C++11 that first call is
// thread-safe, so every logging call shares one logger named "DiarizerModels".
const AppLogger& diarizerModelsLogger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

}  // namespace

// The catalogue's names are copied into a vector once; every later call returns that same vector.
const std::vector<std::string>& DiarizerModels::requiredModelNames() {
    static const std::vector<std::string> names(ModelNames::Diarizer::requiredModels().begin(),
                                                ModelNames::Diarizer::requiredModels().end());
    return names;
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<coreml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    diarizerModelsLogger().info("Checking for diarizer models...");
    // The clock starts before the directory, system-info and cache steps, so their time counts
    // toward `compilationDuration`.
    const auto started = std::chrono::steady_clock::now();
    const fs::path directory = to ? *to : defaultModelsDirectory();
    // Without a configuration, `defaultConfiguration()` supplies the units, so the "CI"
    // environment check decides them here too.
    const coreml::MLComputeUnits units = (configuration ? *configuration : defaultConfiguration()).computeUnits;
    const std::vector<std::string>& names = requiredModelNames();
    const fs::path modelsRoot = MLModelConfigurationUtils::modelsRoot(directory);
    SystemInfo::logOnce(DownloadUtils::logger());

    // The lambda captures by reference, so the retry after a repair uses the same names, units,
    // progress handler and stop token as the first attempt.
    auto models = loadWithCacheRepair(diarizerModelsLogger(), modelsRoot / repo::folderName(Repo::diarizer), [&] {
        return DownloadUtils::loadModelsOnce(Repo::diarizer, names, modelsRoot, units, std::nullopt, progressHandler,
                                             stop);
    });
    // A missing name and a null model both become `modelDownloadFailed`, so a partly filled map
    // never yields a `DiarizerModels` with an empty model pointer.
    const auto take = [&](std::string_view name) {
        const auto found = models.find(std::string(name));
        if (found == models.end() || !found->second) throw DiarizerError::modelDownloadFailed();
        return found->second;
    };
    DiarizerModels result;
    result.segmentationModel = take(ModelNames::Diarizer::segmentationFile);
    result.embeddingModel = take(ModelNames::Diarizer::embeddingFile);
    // The duration is read only after both models are picked, so a throw from `take` leaves no
    // result at all.
    result.compilationDuration = platform::secondsSince(started);
    return result;
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from,
                                    const std::optional<coreml::MLModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // `download()` would also choose `defaultModelsDirectory()` for an empty path, so both
    // spellings reach the same folder.
    return download(from ? *from : defaultModelsDirectory(), configuration, progressHandler, std::move(stop));
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<coreml::MLModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // Forwards every argument to `download()` unchanged, so both entry points behave the same.
    return download(to, configuration, progressHandler, std::move(stop));
}

// The two loads run one after the other. If the segmentation load throws, the embedding bundle is
// never opened.
DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<coreml::MLModelConfiguration>& configuration) {
    diarizerModelsLogger().info("Loading predownloaded models");
    const coreml::MLModelConfiguration used = configuration ? *configuration : defaultConfiguration();
    const auto started = std::chrono::steady_clock::now();
    DiarizerModels result;
    result.segmentationModel = coreml::MLModel::load(localSegmentationModel, used);
    result.embeddingModel = coreml::MLModel::load(localEmbeddingModel, used);
    result.compilationDuration = platform::secondsSince(started);
    return result;
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

coreml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(
        std::getenv("CI") ? coreml::MLComputeUnits::cpuAndNeuralEngine : coreml::MLComputeUnits::all);
}

}  // namespace vokaline
