/*
 * Loads compiled model bundles from a repository's cache folder, downloading missing ones first
 * unless offline mode is set. loadModelsOnce checks which bundles are present, then either
 * downloads, fails offline or goes straight on. It then validates and loads each requested bundle,
 * reporting progress that stands at 0.5 once files are in place and climbs toward 1.0 as bundles
 * load. loadModels wraps one such attempt in loadWithCacheRepair, so a failed load can delete the
 * repository folder and run again. The cache-clearing helpers delete folders and ignore every
 * error.
 */
#include "Platform/Files/FileError.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/Download/ModelCacheRepair.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/ModelPresence.h"
#include "Vokaline/Shared/SystemInfo.h"
#include "Vokaline/Shared/TtsCacheDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// Whether an entry exists at the path, a dangling link included.
bool entryOrLinkExists(const fs::path& path) {
    // The error code is swallowed: a failed query yields a status that counts as not existing.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Formats names for the offline log line. For example, {"a","b"} becomes ["a", "b"] and an empty
// list becomes [].
std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t index = 0; index < names.size(); ++index) {
        text += (index == 0 ? "\"" : ", \"") + names[index] + "\"";
    }
    return text + "]";
}

// The bundle checks that come before the runtime sees a bundle.
void checkBundle(const fs::path& bundle, const std::string& name) {
    using platform::FileError;
    std::error_code error;
    // status follows links, so a link to a folder passes. An error leaves a status that reads as
    // not existing.
    auto status = fs::status(bundle, error);
    if (!fs::exists(status)) {
        throw FileError(FileError::Code::fileNoSuchFile, bundle, "Model file not found: " + name);
    }
    if (!fs::is_directory(status)) {
        throw FileError(FileError::Code::fileReadCorruptFile, bundle, "Model path is not a directory: " + name);
    }
    const fs::path compiledData = bundle / "coremldata.bin";
    // A bundle without this compiled-data file fails here with a file error, before the runtime is
    // ever called.
    if (!entryOrLinkExists(compiledData)) {
        DownloadUtils::logger().error("Missing coremldata.bin in " + name);
        throw FileError(FileError::Code::fileReadCorruptFile, compiledData, "Missing coremldata.bin in model: " + name);
    }
}

}  // namespace

DownloadUtils::LoadedModels DownloadUtils::loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                          const fs::path& directory,
                                                          coreml::MLComputeUnits computeUnits,
                                                          const std::optional<std::string>& variant,
                                                          const ProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    SystemInfo::logOnce(logger());
    // Throws if the directory cannot be created, before any presence check or download.
    fs::create_directories(directory);

    const std::string folderName = repo::folderName(repo);
    const fs::path repositoryFolder = directory / folderName;
    // For example, required {A,B} and modelNames [B,C] give extra {C} and all {A,B,C}. extra goes
    // to downloadRepo so requested names outside the required set are fetched too.
    const ModelNameSet required = ModelNames::getRequiredModelNames(repo, variant);
    ModelNameSet extra;
    for (const auto& name : modelNames) {
        if (!required.contains(name)) extra.insert(name);
    }
    ModelNameSet all = required;
    all.insert(modelNames.begin(), modelNames.end());

    std::vector<std::string> missing;
    for (const auto& name : all) {
        // A bundle a cut-off download left without its program counts as missing and is fetched again.
        if (!ModelPresence::isPresent(repositoryFolder / name)) missing.push_back(name);  // sorted: `all` is ordered
    }
    if (missing.empty()) {
        logger().info("Found " + folderName + " locally, no download needed");
        // With nothing to fetch, progress jumps straight to the midpoint, where loading progress
        // starts.
        if (progressHandler) progressHandler({0.5, DownloadPhase::downloading(0, 0)});
    } else if (enforceOffline.load()) {
        logger().error("Offline mode: required models missing at " + repositoryFolder.string() + ": " +
                       quotedList(missing));
        // This fails before any connection is tried. loadWithCacheRepair also passes the error on
        // without deleting, because enforceOffline is set.
        throw OfflineError::modelMissing(folderName, missing);
    } else {
        logger().info("Models not found in cache at " + repositoryFolder.string());
        downloadRepo(repo, directory, variant, extra, progressHandler, stop);
    }

    const coreml::MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels models;
    // Bundle i reports 0.5 + 0.5·i/n before it loads. With 4 names the steps are 0.5, 0.625, 0.75
    // and 0.875, then 1.0 after the loop. The division only runs inside the loop, so n is never
    // zero there.
    const double count = static_cast<double>(modelNames.size());
    for (size_t index = 0; index < modelNames.size(); ++index) {
        const std::string& name = modelNames[index];
        const fs::path bundle = repositoryFolder / name;
        // Only the names in modelNames are loaded. Required models that are not listed are checked
        // for presence but never loaded.
        checkBundle(bundle, name);
        if (progressHandler) {
            progressHandler({0.5 + 0.5 * static_cast<double>(index) / count, DownloadPhase::compiling(name)});
        }
        auto started = std::chrono::steady_clock::now();
        // A name listed twice loads twice, and the later model replaces the earlier entry in the
        // map.
        models[name] = coreml::MLModel::load(bundle, configuration);
        double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", milliseconds);
        logger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler({1.0, DownloadPhase::compiling("")});
    return models;
}

std::shared_ptr<coreml::MLModel> DownloadUtils::loadedModel(const LoadedModels& models, const std::string& name) {
    const auto model = models.find(name);
    return model == models.end() ? nullptr : model->second;
}

DownloadUtils::LoadedModels DownloadUtils::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                      const fs::path& directory, coreml::MLComputeUnits computeUnits,
                                                      const std::optional<std::string>& variant,
                                                      const ProgressHandler& progressHandler, std::stop_token stop) {
    SystemInfo::logOnce(logger());
    // The repair deletes directory/folderName, the same folder loadModelsOnce checks, so the retry
    // sees those bundles as missing. The lambda captures by reference, which holds because
    // loadWithCacheRepair runs it before returning.
    return loadWithCacheRepair(logger(), directory / repo::folderName(repo), [&] {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, progressHandler, stop);
    });
}

void DownloadUtils::clearModelCache(Repo repo, const fs::path& directory) {
    std::error_code ignored;
    fs::remove_all(directory / repo::folderName(repo), ignored);
}

void DownloadUtils::clearAllModelCaches() {
    std::error_code ignored;
    // Removes the default models root as a whole. A custom directory passed to loadModels is left
    // untouched.
    fs::remove_all(MLModelConfigurationUtils::defaultModelsDirectory(), ignored);
    fs::remove_all(TtsCacheDirectory::path(), ignored);
    logger().info("All model caches cleared");
}

}  // namespace vokaline
