#pragma once

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/ANEMemoryOptimizer.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/VAD/SileroVadGraph.h"
#include "Vokaline/VAD/VadConfig.h"
#include "Vokaline/VAD/VadResult.h"
#include "Vokaline/VAD/VadSegment.h"
#include "Vokaline/VAD/VadSegmentationConfig.h"
#include "Vokaline/VAD/VadState.h"
#include "Vokaline/VAD/VadStreamResult.h"
#include "Vokaline/VAD/VadStreamState.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace vokaline {

// Voice activity detection: a speech probability for every 4096-sample chunk
// (256 ms) of 16 kHz mono audio from the Silero model, the whole signal's
// speech segments, and speech-start and speech-end events on a stream.
//
// The recurrent state lives with the caller (VadState, VadStreamState), so
// callers may interleave their signals on one detector. Operations that touch
// the model run one at a time. Failures are VadError; reading or converting
// audio fails with the converter's error, unchanged.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;
    static constexpr int modelAudioLength = VadState::contextLength + chunkSize;

    // One attempt at fetching and loading a repository's bundles, as
    // DownloadUtils::loadModelsOnce (the default) does it.
    using ModelLoader = std::function<DownloadUtils::LoadedModels(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        coreml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
        const DownloadProgressHandler& progressHandler, std::stop_token stop)>;

    // Loads the model from the default base directory, downloading it when
    // needed and repairing a broken cache once. Throws the loader's error, or
    // VadError::modelLoadingFailed when the loaded bundles lack the model.
    explicit VadManager(const VadConfig& config = VadConfig::defaultConfig(),
                        DownloadProgressHandler progressHandler = {}, ModelLoader loader = {});
    // The same with <modelDirectory>/Models as the models folder.
    VadManager(const VadConfig& config, const std::filesystem::path& modelDirectory,
               DownloadProgressHandler progressHandler = {}, ModelLoader loader = {});
    // Uses a model that is already loaded. Never fails.
    VadManager(const VadConfig& config, std::shared_ptr<coreml::MLModel> vadModel);
    // Runs the published Silero graph file directly (SileroVadGraph) rather
    // than a compiled bundle. Never fails.
    VadManager(const VadConfig& config, std::shared_ptr<SileroVadGraph> graph);
    // With skipModelLoading, a detector without a model: not available, and
    // chunks fail with notInitialized. Without it, loads as the first form.
    VadManager(bool skipModelLoading, const VadConfig& config);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    // The compiled bundle's model; none when the detector runs a graph file.
    std::shared_ptr<coreml::MLModel> vadModel() const;
    // Runs `model` from now on (in place of a graph file).
    void setVadModel(std::shared_ptr<coreml::MLModel> model);
    // The graph file the detector runs, if it runs one.
    std::shared_ptr<SileroVadGraph> graph() const;
    bool isAvailable() const;
    const VadConfig& currentConfig() const { return config_; }

    // ${XDG_DATA_HOME:-~/.local/share}/Vokaline; its "Models" folder holds the bundles.
    static std::filesystem::path getDefaultBaseDirectory();

    // One model step. The chunk is brought to 4096 samples (cut, or padded
    // with its last sample; empty: zeros); no state means VadState::initial().
    // Throws notInitialized without a model, modelProcessingFailed when the
    // prediction fails or an output is missing, short or not Float32.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    // One result per 4096 samples (the last chunk may be shorter), the state
    // carried along; an empty signal gives none without touching the model.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadResult> process(std::span<const float> samples);
    // The file or buffer as 16 kHz mono first.
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const platform::PCMBuffer& buffer);

    // --- Speech segmentation of a whole signal. ---

    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // From one result per 4096-sample chunk; no results or a total below 1 give none.
    std::vector<VadSegment> segmentSpeech(
        const std::vector<VadResult>& results, int64_t totalSamples,
        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) const;
    // The samples of each segment.
    std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    // --- Streaming: speech-start and speech-end events piece by piece. ---

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // One model step on the piece and the event it brings, if any. A failed
    // step throws and leaves the caller's state as it was. Event times, when
    // asked for, are in seconds rounded to `timeResolution` decimals.
    VadStreamResult processStreamingChunk(std::span<const float> piece, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 1);

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const DownloadProgressHandler& progressHandler, const ModelLoader& loader);
    // The loading constructors' timing line around loadUnifiedModel.
    void loadTimed(const std::optional<std::filesystem::path>& baseDirectory,
                   const DownloadProgressHandler& progressHandler, const ModelLoader& loader);
    // The prepared 4096 samples through the model, under the lock.
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const coreml::MLModel& model);
    // The prepared 4096 samples through the graph file, under the lock.
    ModelOutput processGraph(std::span<const float> chunk, const VadState& inputState);
    // The output of that name, else the first whose lower-cased name contains it.
    static std::shared_ptr<coreml::MLMultiArray> featureValue(const coreml::MLFeatureProvider& features,
                                                              const std::vector<std::string>& matchingSubstrings);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<coreml::MLModel> vadModel_;
    std::shared_ptr<SileroVadGraph> graph_;
    mutable std::mutex mutex_;  // the model or graph, the pooled inputs and their prediction
};

}  // namespace vokaline
