/*
 * Loads LS-EEND models, either from a compiled bundle or by first fetching that bundle into a
 * cache, and runs one prediction per call. load reads the "config" string from the model's
 * creator-defined metadata, decodes it and passes it to the constructor, which validates it, so a
 * model object exists only with checked metadata. predict runs under a mutex, then copies the
 * wanted rows out of the input's probability backing, skipping warm-up frames and any row padding.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"

#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

const AppLogger& lseendModelLogger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

// Formats strides for the error text, so {64, 16, 1} becomes "[64, 16, 1]".
std::string listText(const std::vector<int64_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

}  // namespace

LSEENDModel::LSEENDModel(LSEENDMetadata metadata, std::shared_ptr<coreml::MLModel> model)
    : metadata_(std::move(metadata)), model_(std::move(model)) {
    // Validating here gives direct construction the same checks as load().
    metadata_.validate();
}

std::shared_ptr<LSEENDModel> LSEENDModel::load(const fs::path& modelURL, coreml::MLComputeUnits computeUnits) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = coreml::MLModel::load(modelURL, configuration);
    const auto& creatorDefined = model->modelDescription().creatorDefinedMetadata;
    const auto config = creatorDefined.find("config");
    if (config == creatorDefined.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
    LSEENDMetadata metadata = LSEENDMetadata::decode(config->second);
    return std::make_shared<LSEENDModel>(std::move(metadata), std::move(model));
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              coreml::MLComputeUnits computeUnits,
                                                              const DownloadProgressHandler&, std::stop_token stop) {
    // Without a cache directory, the default models folder is used and created when absent.
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    fs::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = base / repo::folderName(repo);
    const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto subPath = repo::subPath(repo);
    // The same relative path is requested from the download, so the fetched subdirectory lands
    // where modelURL points.
    const std::string relative = subPath ? *subPath + "/" + fileName : fileName;
    const fs::path modelURL = repoFolder / relative;

    std::error_code error;
    // The error_code overload does not throw; an error while checking counts as absent and leads
    // to a download.
    if (!fs::exists(modelURL, error)) {
        lseendModelLogger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative +
                                 "\u2026");
        DownloadUtils::downloadSubdirectory(repo, relative, repoFolder, {}, {}, stop);
    }
    // Checked again because the download can finish without producing this bundle.
    if (!fs::exists(modelURL, error)) {
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                                ". Expected HF path: " + relative);
    }
    return load(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    // The lock is held through the copy below, so one model runs one call at a time.
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());

    const int64_t chunkSize = metadata_.chunkSize;
    const int64_t speakers = metadata_.maxSpeakers;
    // A negative warm-up counts as 0. With chunkSize 100, warm-up 5 returns 95 frames, and a
    // warm-up of 100 or more returns nothing.
    const int64_t warmup = std::max<int64_t>(input.warmupFrames, 0);
    const int64_t frames = chunkSize - warmup;
    if (frames < 1 || speakers < 1) return {};

    const coreml::MLMultiArray& probs = *input.outputProbs();
    const std::vector<int64_t>& strides = probs.strides();
    // Each row's speakers are copied as one contiguous run, so an innermost stride other than 1 is
    // refused.
    if (strides.empty() || strides.back() != 1) {
        throw LSEENDError::inferenceFailed(
            "Probs innermost stride must be 1. CoreML model produced strides: " + listText(strides) + ".");
    }
    // strides[1] is the step between frames of [1, chunkSize, maxSpeakers] and may exceed
    // maxSpeakers when rows are padded. For example, 4 speakers padded to 16 give rowStride 16, so
    // frame f starts at (warmup + f) × 16.
    const int64_t rowStride = strides.size() >= 2 ? strides[1] : speakers;
    const float* source = static_cast<const float*>(probs.dataPointer()) + warmup * rowStride;
    // The result is dense: frame f occupies entries f × speakers through f × speakers + speakers −
    // 1.
    std::vector<float> rows(static_cast<size_t>(frames * speakers));
    for (int64_t frame = 0; frame < frames; ++frame)
        std::copy_n(source + frame * rowStride, speakers, rows.begin() + frame * speakers);
    return rows;
}

}  // namespace vokaline
