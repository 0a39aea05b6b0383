#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDInput.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace vokaline {

// One loaded LS-EEND model with the configuration from its metadata. Shared
// by reference; predict() runs one call at a time under the model's lock.
class LSEENDModel {
public:
    // Loads the compiled model, reads its "config" metadata text and checks
    // it. Throws the runtime's MLModelError, LSEENDError::initializationFailed
    // ("No `config` found in model metadata", "Invalid model metadata: …") or
    // the platform::DecodingError of a malformed or incomplete config.
    static std::shared_ptr<LSEENDModel> load(const std::filesystem::path& modelURL,
                                             coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all);

    // Loads <cache or the package's models folder>/<variant's folder>/<sub
    // path>/<step's bundle>, fetching that bundle from the hub first when it
    // is not cached. The progress handler is accepted and not forwarded.
    // Throws as load() does, the download's error, or initializationFailed
    // when the bundle is still missing after the download.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::defaultVariant,
        ModelNames::LSEEND::StepSize stepSize = ModelNames::LSEEND::defaultStep,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all,
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Throws as LSEENDMetadata::validate() does.
    LSEENDModel(LSEENDMetadata metadata, std::shared_ptr<coreml::MLModel> model);

    const LSEENDMetadata& metadata() const { return metadata_; }
    const std::shared_ptr<coreml::MLModel>& model() const { return model_; }

    // Runs the model on the input (outputs land in its backings, the state
    // advances in place) and returns the probabilities of frames warmupFrames
    // … chunkSize − 1, maxSpeakers per frame; empty when the warm-up covers
    // the chunk. Throws the runtime's error, or inferenceFailed when the
    // probabilities' innermost stride is not 1.
    std::vector<float> predict(LSEENDInput& input) const;

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<coreml::MLModel> model_;
    mutable std::mutex lock_;
};

}  // namespace vokaline
