#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Shared/AppLogger.h"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace coreml {
class MLModel;
}

namespace vokaline {

// The compiled models of the StyleTTS2 chain: eight base models loaded
// together, and a BERT and a diffusion sampler per token-length bucket (64,
// 128, 256), fetched and loaded the first time a count needs them. With
// cpuOnly every model runs on the CPU; with any other choice each has its own
// fixed placement. Loading is all or nothing: the base models and the folder
// are set together once all eight loaded, so a failure leaves the store as it
// was. Shared by the synthesizer and the manager; the lock is released only
// while files download, and models load with it held.
class StyleTTS2ModelStore {
public:
    // Reads nothing. With no directory the downloader's default cache root is used.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits);
    ~StyleTTS2ModelStore();

    // Loads the eight base models unless they are loaded. Throws the
    // downloader's errors unchanged, StyleTTS2Error modelFileNotFound for a
    // bundle missing after the download and corruptedModel for one that does
    // not load; a bundle compiled for another platform gives the model
    // runtime's MLModelError compiledForAnotherPlatform.
    void loadIfNeeded();

    // The base models; StyleTTS2Error notInitialized while not loaded.
    std::shared_ptr<coreml::MLModel> textEncoder() const;
    std::shared_ptr<coreml::MLModel> bert() const;
    std::shared_ptr<coreml::MLModel> refEncoder() const;
    std::shared_ptr<coreml::MLModel> fusedDiffusionSampler() const;
    std::shared_ptr<coreml::MLModel> durationPredictor() const;
    std::shared_ptr<coreml::MLModel> fusedF0nHarSource() const;
    std::shared_ptr<coreml::MLModel> decoderPre() const;
    std::shared_ptr<coreml::MLModel> decoderUpsample() const;

    // The base model up to 57 tokens, else the bucket's, fetched and loaded
    // on first use (the first request of a bucket fetches both its bundles).
    // notInitialized before the first load; noBucketAvailable above 256.
    std::shared_ptr<coreml::MLModel> bertModel(int tokenCount);
    std::shared_ptr<coreml::MLModel> samplerModel(int tokenCount);

    // The first bucket of at least `tokenCount` tokens (10 gives 64);
    // noBucketAvailable when none is.
    static int resolveBucket(int tokenCount);

    // The local StyleTTS2 folder; notInitialized before the first load.
    std::filesystem::path repoDir() const;

    // Drops every model; keeps the folder, so bucket requests still load.
    void unload();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    coreml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    enum Slot {
        textEncoderSlot,
        bertSlot,
        refEncoderSlot,
        samplerSlot,
        durationSlot,
        f0nSlot,
        decoderPreSlot,
        decoderUpsampleSlot,
        slotCount
    };
    using Models = std::array<std::shared_ptr<coreml::MLModel>, slotCount>;
    using Buckets = std::map<int, std::shared_ptr<coreml::MLModel>>;

    std::shared_ptr<coreml::MLModel> baseModel(Slot slot) const;
    std::shared_ptr<coreml::MLModel> bucketModel(int tokenCount, Slot baseSlot, Buckets StyleTTS2ModelStore::*cache,
                                                 std::string_view namePrefix);
    coreml::MLComputeUnits unitsFor(coreml::MLComputeUnits placement) const;
    std::shared_ptr<coreml::MLModel> loadBundle(const std::filesystem::path& folder, const std::string& name,
                                                coreml::MLComputeUnits placement) const;

    const AppLogger logger_{"StyleTTS2ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const coreml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    Models models_;
    Buckets bucketBertModels_;
    Buckets bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace vokaline
