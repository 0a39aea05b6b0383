#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace platform {
class Task;
}

namespace vokaline {

namespace PocketTtsSynthesizer {
struct TextChunk;
}

// Incremental synthesis: texts go in one after another, frames come out of
// one unbounded stream as they are made. The voice is conditioned once; the
// audio decoder's state and the noise run on across texts. The feature
// pipeline starts every chunk from a copy of the voice-conditioned cache; the
// state pipeline (stateModels present) restores a half-precision voice
// snapshot into the stateful engine before every chunk.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    struct Configuration {
        // The feature pipeline.
        std::shared_ptr<coreml::MLModel> condModel;
        std::shared_ptr<coreml::MLModel> condPrefillModel;
        bool useCondPrefill = false;
        std::shared_ptr<coreml::MLModel> stepModel;
        std::shared_ptr<coreml::MLModel> flowModel;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
        // Both pipelines.
        std::shared_ptr<coreml::MLModel> mimiModel;
        PocketTtsMimiKeys mimiKeys;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        PocketTtsSynthesizer::SharedArray bosEmb;
        float temperature = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk = 50;
        PocketTtsSynthesizer::MimiState mimiState;
        std::uint64_t seed = 0;
        // The state pipeline.
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsVoiceData> stateVoiceData;
    };

    struct Started;
    // Starts the session's generation task; the frames belong to the caller,
    // and a reader that stops reading or drops them cancels the session.
    static Started start(Configuration configuration);
    ~PocketTtsSession();

    // Queues a text; dropped after finish() or cancel(). Never waits for generation.
    void enqueue(std::string text);
    // No more texts: those queued are still spoken, then the frames end.
    void finish();
    // Stops generation (a model call under way completes), ends the frames
    // without an error and waits for the generation task unless called on it.
    void cancel();

private:
    explicit PocketTtsSession(Configuration configuration);

    void generateLoop(PocketTtsSynthesizer::FrameSink& sink, const std::stop_token& stop);
    void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index, std::int64_t count,
                       std::int64_t utterance, PocketTtsSynthesizer::FrameSink& sink, const std::stop_token& stop);
    void generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index, std::int64_t count,
                               std::int64_t utterance, PocketTtsSynthesizer::FrameSink& sink,
                               const std::stop_token& stop);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine);
    bool onGenerationTask() const;

    Configuration configuration_;
    SeededRNG rng_;
    std::shared_ptr<platform::Channel<std::string>> texts_ = std::make_shared<platform::Channel<std::string>>();
    std::shared_ptr<PocketTtsSynthesizer::FrameChannel> frames_ =
        std::make_shared<PocketTtsSynthesizer::FrameChannel>();
    std::shared_ptr<platform::Task> task_;
    std::atomic<std::thread::id> taskThread_;
    std::mutex cancelMutex_;  // one join at a time
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
};

struct PocketTtsSession::Started {
    std::shared_ptr<PocketTtsSession> session;
    PocketTtsSynthesizer::FrameStream frames;
};

}  // namespace vokaline
