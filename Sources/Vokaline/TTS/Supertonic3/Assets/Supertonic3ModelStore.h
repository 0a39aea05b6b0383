#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Config.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VectorEstimator.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace coreml {
class MLModel;
}

namespace vokaline {

// The Supertonic3 engine's models: the text encoder, duration predictor and
// vocoder on the store's compute units, and the vector estimator of the chosen
// variant (one model for any latent length, loaded with the others, or
// fixed-length bucket models loaded on first use). Reads "tts.json" for the
// acoustic configuration, keeping the built-in numbers when it is missing or
// does not decode. Loads all or nothing: a failed load leaves the store as it
// was. Shared between threads (the lock is released while files download).
class Supertonic3ModelStore {
public:
    struct VectorEstimatorChoice {
        std::shared_ptr<coreml::MLModel> model;
        // The latent length the model's inputs must have.
        std::int64_t paddedLength = 0;
    };

    // Reads nothing. With no directory the downloader's default models folder is used.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);
    ~Supertonic3ModelStore();

    // Returns at once when every model the variant loads up front is loaded;
    // otherwise makes sure the repository is in the cache, reads "tts.json"
    // and loads the models, committing them together. Throws Supertonic3Error
    // downloadFailed, modelFileNotFound or corruptedModel, and for a bundle
    // compiled for another platform the model runtime's MLModelError
    // compiledForAnotherPlatform.
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded model; Supertonic3Error notInitialized before a load.
    std::shared_ptr<coreml::MLModel> textEncoder() const;
    std::shared_ptr<coreml::MLModel> durationPredictor() const;
    std::shared_ptr<coreml::MLModel> vocoder() const;

    // The vector estimator for a latent of `latentLength` frames. A dynamic
    // variant takes any length as it is; the bucketed one takes the first
    // bucket of 128, 256 and 512 frames that holds it, loading that bucket's
    // model once (Supertonic3Error inferenceFailed beyond 512 frames).
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength);

    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    Supertonic3Config config() const;

    // Forgets the models; the repository folder and the configuration stay.
    void unload();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

private:
    using Model = std::shared_ptr<coreml::MLModel>;

    bool isLoadedLocked() const;
    Supertonic3Config readConfig(const std::filesystem::path& repoDirectory) const;
    Model loadModel(const std::filesystem::path& repoDirectory, const std::string& fileName,
                    coreml::MLComputeUnits units) const;
    coreml::MLComputeUnits vectorEstimatorUnits() const;

    const AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model durationPredictorModel_;
    Model vocoderModel_;
    Model vectorEstimatorModel_;
    std::map<int, Model> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults;
};

}  // namespace vokaline
