#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vokaline {

class NemotronChunkDecoder;
class Tokenizer;

// The English Nemotron 0.6B cache-aware streaming RNN-T recognizer. Audio is
// cut into fixed chunks (2240, 1120 or 560 ms by the model folder's
// "metadata.json"); each chunk goes through the preprocessor, is put behind
// the last mel frames of the previous chunk, runs through the encoder with its
// three caches and is decoded greedily with the prediction and joint networks
// (or their fused form), the LSTM state and last token carried across chunks.
//
// A chunk is all or nothing: its caches, mel cache, decoder state, tokens and
// timings are committed together once it has decoded, so a chunk that fails
// stays buffered and a retry gives what a first try gives. The state sits
// behind one lock that loads, the download and predictions run without;
// feeding calls (process, processBufferedAudio, finish) run one at a time,
// while appendAudio may add audio that the running loop then sees; reset()
// or a load while a chunk waits for a prediction makes that chunk commit
// nothing. The partial callback is called after the commit, before the
// feeding call returns, and must not call back into the recognizer.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(std::string)>;

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronAsrManager(std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;
    StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
    StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

    // "Nemotron 0.6B (2240ms)", following the loaded metadata.
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    coreml::MLModelConfiguration mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }
    int64_t processedChunks() const;
    int64_t absoluteFrameBase() const;
    size_t pendingSampleCount() const;

    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;

    // The requested chunk size's repository (2240 ms when none) below the base
    // folder (by default the models folder), downloaded unless
    // "encoder/encoder_int8.mlmodelc" is there, then loaded. A given
    // configuration replaces the recognizer's.
    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path>& baseFolder,
                    const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                    const DownloadProgressHandler& progressHandler = {});
    // Reads and checks "metadata.json" (the built-in values without one), then
    // loads the folder's models and vocabulary. Nothing of an earlier load is
    // kept once the metadata is accepted: a load that fails later leaves the
    // recognizer without models until a load succeeds.
    void loadModelsFrom(const std::filesystem::path& folder);

    void appendAudio(const platform::PCMBuffer& buffer) override;
    // appendAudio, then every complete chunk; always "".
    std::string process(const platform::PCMBuffer& buffer);
    void processBufferedAudio() override;
    // Every complete chunk, then the rest padded to one chunk; returns the
    // stream's text, keeps its timings as lastFinishTokenTimings and empties
    // the token lists. The acoustic state and the frame base are kept.
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    void reset() override;
    void cleanup() noexcept override;

    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    std::vector<TokenTiming> lastFinishTokenTimings() const;

    // The stream state as it stands (for tests).
    struct StreamState {
        std::shared_ptr<coreml::MLMultiArray> cacheChannel;
        std::shared_ptr<coreml::MLMultiArray> cacheTime;
        std::shared_ptr<coreml::MLMultiArray> cacheLen;
        std::shared_ptr<coreml::MLMultiArray> melCache;
        std::shared_ptr<coreml::MLMultiArray> hState;
        std::shared_ptr<coreml::MLMultiArray> cState;
        int32_t lastToken = 0;
    };
    StreamState streamState() const;

    // The loaded models (for tests); the fused one is optional.
    struct Models {
        std::shared_ptr<coreml::MLModel> preprocessor;
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<coreml::MLModel> decoder;
        std::shared_ptr<coreml::MLModel> joint;
        std::shared_ptr<coreml::MLModel> decoderJoint;
        bool complete() const { return preprocessor && encoder && decoder && joint; }
    };
    Models loadedModels() const;

private:
    void resetStatesLocked();
    void resetLocked();
    void runCompleteChunks(std::unique_lock<std::mutex>& lock);
    // One chunk; `realSamples` of it are audio, the rest padding. False when a
    // reset or a load made it stale.
    bool processChunk(std::unique_lock<std::mutex>& lock, std::vector<float> chunk, int64_t realSamples);
    std::string decodedLocked() const;

    const AppLogger logger_{"NemotronStreaming"};
    const AudioConverter audioConverter_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;

    std::mutex feeding_;                                  // one feeding call at a time
    std::unique_ptr<NemotronChunkDecoder> chunkDecoder_;  // the feeding call's step arrays

    mutable std::mutex mutex_;  // everything below
    coreml::MLModelConfiguration mlConfiguration_;
    NemotronStreamingConfig config_;
    Models models_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    StreamState state_;
    std::vector<float> audioBuffer_;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    int64_t absoluteFrameBase_ = 0;
    int64_t processedChunks_ = 0;
    TextCallback partialCallback_;
    uint64_t generation_ = 0;  // bumped by reset, cleanup and load
};

}  // namespace vokaline
