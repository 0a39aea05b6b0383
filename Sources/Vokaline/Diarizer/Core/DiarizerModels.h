#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace vokaline {

// The online diarizer's two loaded models: segmentation ("audio" → powerset
// "segments") and speaker embedding ("waveform" + "mask" → "embedding").
// Copies share the models. Every loader blocks the calling thread.
struct DiarizerModels {
    std::shared_ptr<coreml::MLModel> segmentationModel;
    std::shared_ptr<coreml::MLModel> embeddingModel;
    // Seconds: the whole download call (check, downloads and loads), or the two local loads.
    double compilationDuration = 0;

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::vector<std::string>& requiredModelNames();

    // Finds the two bundles in the repository folder "speaker-diarization"
    // below the models root, fetching what is missing from the hub, and loads
    // them; a failed load online deletes that folder (the offline diarizer's
    // bundles in it included) and tries once more.
    //
    // The models root is the given directory's PARENT: download(to: X/custom)
    // keeps the bundles in X/speaker-diarization, beside the given folder, not
    // inside it. Without a directory it is the package's models folder. Only
    // the compute units of a given configuration reach the loader. Throws
    // the loader's error (the second attempt's after a repair) or
    // DiarizerError::modelDownloadFailed.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // download() with the given directory or defaultModelsDirectory().
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& to = std::nullopt,
        const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Loads two compiled bundles the caller already has, with the given
    // configuration whole (or the default one). The runtime's error passes on.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt);

    // <package models folder>/speaker-diarization.
    static std::filesystem::path defaultModelsDirectory();
    // Low-precision GPU accumulation on; CPU and Neural Engine when the
    // environment holds "CI" (even empty), else every unit.
    static coreml::MLModelConfiguration defaultConfiguration();
};

}  // namespace vokaline
