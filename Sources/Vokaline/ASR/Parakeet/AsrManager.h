#pragma once

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/ASRConfig.h"
#include "Vokaline/ASR/Parakeet/ASRResult.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"
#include "Vokaline/ASR/Parakeet/TokenDeduplication/TokenSequenceDeduplication.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/ProgressEmitter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace vokaline {

// Where one model window sits in the recording and how it is decoded.
struct WindowOptions {
    std::optional<int> originalLength;     // valid samples (all when absent)
    std::optional<int> actualAudioFrames;  // valid frames (ceil(valid samples ÷ 1280) when absent)
    int contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
};

// The offline recognizer: holds a Parakeet TDT model set (the compiled bundles,
// or the public ONNX export with its fused prediction network and joint) and
// turns a file, a PCM buffer or 16 kHz samples into an ASRResult. Made shared (std::make_shared
// or create()); its state is guarded, and no lock is held across a prediction:
// each stage takes its model when it starts, so a cleanup() meanwhile makes the
// next stage fail with notInitialized. Operations are virtual so a test double
// can stand in for any of them. Log category "ASR".
class AsrManager : public std::enable_shared_from_this<AsrManager> {
public:
    // Installs `models` when given (without logging), then, in the background,
    // prefills the shared array cache and opens a progress session.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
    virtual ~AsrManager();
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    static std::shared_ptr<AsrManager> create(ASRConfig config = ASRConfig::defaultConfig(),
                                              std::optional<AsrModels> models = std::nullopt);
    // A recognizer over the export: its own front end, the encoder graph and
    // the fused decoding, with the same entry points, chunking and results.
    static std::shared_ptr<AsrManager> create(ASRConfig config, ParakeetExportModels models);

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }
    const AudioConverter& audioConverter() const { return audioConverter_; }
    ProgressEmitter& progressEmitter() { return progressEmitter_; }

    virtual std::shared_ptr<coreml::MLModel> preprocessorModel() const;
    virtual std::shared_ptr<coreml::MLModel> encoderModel() const;
    virtual std::shared_ptr<coreml::MLModel> decoderModel() const;
    virtual std::shared_ptr<coreml::MLModel> jointModel() const;
    virtual std::optional<AsrModels> asrModels() const;
    virtual std::shared_ptr<const ParakeetExportModels> exportModels() const;
    virtual std::shared_ptr<const Vocabulary> vocabulary() const;
    // 1 for tdtCtc110m, the graph's layers for the export, else 2 (also without models)
    virtual int decoderLayerCount() const;
    virtual std::optional<AsrModelVersion> modelVersion() const;  // v3 for the export
    // Chunks of long audio decoded at once: the configuration's, at least 1
    // and at most the processors the process may use.
    virtual int parallelChunkConcurrency() const;
    virtual bool melChunkContext() const { return config_.melChunkContext; }
    virtual bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    virtual bool isAvailable() const;

    virtual void loadModels(const AsrModels& models);
    // Installs the export in place of any model set.
    virtual void loadModels(const ParakeetExportModels& models);
    // A recognizer with the same configuration sharing this one's models and
    // vocabulary (nothing loaded again); none without a model set.
    virtual std::shared_ptr<AsrManager> makeWorkerClone() const;
    // Empties the shared array cache in the background.
    virtual void reset();
    // Drops the model set and its models (the vocabulary stays) and empties the
    // shared array cache in the background.
    virtual void cleanup();
    // Waits for the background jobs started so far (for tests).
    void waitForBackgroundWork();

    // The open progress session's stream, or a new one's.
    std::shared_ptr<ProgressStream> transcriptionProgressStream();

    virtual ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    virtual ASRResult transcribe(const platform::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    virtual ASRResult transcribe(std::span<const float> samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language = std::nullopt, std::stop_token stop = {});
    virtual ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                           std::optional<Language> language = std::nullopt, std::stop_token stop = {});

    // One model window through preprocessor, encoder and decoding.
    struct WindowResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };
    virtual WindowResult executeMLInferenceWithTimings(std::span<const float> samples, const WindowOptions& options,
                                                       TdtDecoderState& decoderState, std::stop_token stop = {});
    // Decodes a given encoder output as a window would be.
    virtual TdtHypothesis tdtDecodeWithTimings(const std::shared_ptr<coreml::MLMultiArray>& encoderOutput,
                                               int encoderSequenceLength, int actualAudioFrames,
                                               TdtDecoderState& decoderState, const WindowOptions& options,
                                               std::stop_token stop = {});

    // A dictionary provider; a repeated name takes the later array.
    virtual std::shared_ptr<coreml::MLFeatureProvider> createFeatureProvider(
        const std::vector<std::pair<std::string, std::shared_ptr<coreml::MLMultiArray>>>& features) const;
    // "audio_signal" [1, n] from the shared array cache, "audio_length" = actualLength ?? n.
    virtual std::shared_ptr<coreml::MLFeatureProvider> preparePreprocessorInput(
        std::span<const float> samples, std::optional<int> actualLength = std::nullopt) const;
    static std::shared_ptr<coreml::MLMultiArray> createScalarArray(int value, const std::vector<int64_t>& shape,
                                                                   coreml::MLMultiArrayDataType dataType);
    // The encoder's inputs, from the preprocessor's output or else its input.
    static std::shared_ptr<coreml::MLFeatureProvider> prepareEncoderInput(
        const coreml::MLModel& encoder, const std::shared_ptr<coreml::MLFeatureProvider>& preprocessorOutput,
        const coreml::MLFeatureProvider& originalInput);
    // Pads to the next multiple of 1280 when allowed and the result stays below 188 frames.
    static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);

    virtual std::string normalizedTimingToken(const std::string& token) const;
    virtual std::string convertTokensToText(std::span<const int> tokenIds) const;
    std::vector<TokenTiming> createTokenTimings(std::span<const int> tokenIds, std::span<const int> timestamps,
                                                std::span<const float> confidences,
                                                std::span<const int> tokenDurations) const;
    float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const;
    DeduplicatedTokens removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                    int maxOverlap) const;
    virtual std::shared_ptr<coreml::MLMultiArray> extractFeatureValue(const coreml::MLFeatureProvider& provider,
                                                                      const std::string& key,
                                                                      const std::string& errorMessage) const;
    virtual std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> extractFeatureValues(
        const coreml::MLFeatureProvider& provider,
        const std::vector<std::pair<std::string, std::string>>& keysAndErrorSuffixes) const;

    // The result of decoded tokens: text, timings and confidence on this recognizer.
    ASRResult resultFromTokens(std::span<const int> tokens, std::span<const int> timestamps,
                               std::span<const float> confidences, std::span<const int> durations, double duration,
                               double processingTime) const;

protected:
    // The common path of the sample entry.
    virtual ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop);
    // Audio of more than one window: the chunk processor.
    virtual ASRResult transcribeLong(std::span<const float> samples, std::optional<Language> language,
                                     std::chrono::steady_clock::time_point start, std::stop_token stop);

    // Reports to this recognizer's progress emitter while the recognizer exists.
    std::function<void(double)> progressReporter();

private:
    void install(const AsrModels& models);
    void install(const ParakeetExportModels& models);
    // One window of the export: log-mel features, the encoder and the fused decoding.
    WindowResult executeExportInference(std::span<const float> samples, const WindowOptions& options,
                                        TdtDecoderState& decoderState, const ParakeetExportModels& models,
                                        std::stop_token stop);

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;

    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<coreml::MLModel> preprocessor_;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
    std::shared_ptr<coreml::MLModel> joint_;
    std::optional<AsrModels> models_;
    std::shared_ptr<const ParakeetExportModels> exportModels_;
    std::shared_ptr<const Vocabulary> vocabulary_ = std::make_shared<const Vocabulary>();
    coreml::MLPredictionOptions predictionOptions_;

    platform::SerialExecutor background_{"AsrManager"};
};

}  // namespace vokaline
