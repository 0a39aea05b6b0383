#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace vokaline {

// The four models of offline diarization with the PLDA psi vector: loaded
// once, shared by the stages of one manager.
struct OfflineDiarizerModels {
    std::shared_ptr<coreml::MLModel> segmentationModel;
    std::shared_ptr<coreml::MLModel> fbankModel;
    std::shared_ptr<coreml::MLModel> embeddingModel;
    std::shared_ptr<coreml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    // When set, embeddings come from the published graph over the windows'
    // own samples, and fbankModel and embeddingModel are not used.
    std::shared_ptr<ExportedSpeakerEmbedding> exportedEmbedding;
    // When set, called with the scores of every segmentation prediction
    // before they are decoded; what it throws ends the run.
    std::function<void(const coreml::MLMultiArray& scores)> segmentationScoresCheck;
    double compilationDuration = 0;  // seconds from the start of the load to its end, downloads included

    // The package's models folder (the repository lies in its "speaker-diarization").
    static std::filesystem::path defaultModelsDirectory();

    // Makes sure the repository is cached (downloading it when anything is
    // missing), loads Segmentation, Embedding and PldaRho with every compute
    // unit and FBank on the CPU only (the configuration changes nothing),
    // repairs a damaged cache once, and reads psi. Blocks the calling thread.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                      const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // psi from the first "plda-parameters.json" among: the folder itself, then
    // its "speaker-diarization", "speaker-diarization-coreml" and
    // "speaker-diarization-offline" subfolders.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace vokaline
