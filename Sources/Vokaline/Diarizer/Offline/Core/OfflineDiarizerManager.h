#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Diarizer/Core/DiarizationResult.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioSampleSource.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vokaline {

// Who spoke when in a whole recording: prepares and warms the models (with one
// purge-and-reload fallback), runs segmentation and embedding extraction at
// the same time on the task pool, clusters the embeddings (AHC, constraints,
// VBx), assigns every window's speakers and reconstructs timed segments. Calls
// that may load models must not overlap other calls on the same manager.
class OfflineDiarizerManager {
public:
    // (windows decoded so far, estimated windows); called on the segmentation's thread.
    using ProgressCallback = std::function<void(int64_t, int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }

    void initialize(OfflineDiarizerModels models);
    // Loads the models unless present (forceRedownload removes the cached
    // repository first); the configuration has no effect.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    // A file, converted once into a temporary sample file that is deleted afterwards.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progress = {});
    // Mono samples at the configured rate.
    DiarizationResult process(const std::vector<float>& audio, const ProgressCallback& progress = {});
    // The run on any source; audioLoadingSeconds only goes into the timings.
    DiarizationResult process(const AudioSampleSource& audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progress = {});

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void purgeDiarizerRepo(const std::filesystem::path& modelsFolder) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace vokaline
