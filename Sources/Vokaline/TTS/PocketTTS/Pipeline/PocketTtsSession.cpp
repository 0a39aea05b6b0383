/*
 * Runs an incremental synthesis session on its own generation task. start() builds the session, a
 * task that holds it only weakly, and a handler that cancels everything when the frame stream
 * ends. The task pulls texts off a channel, trims and chunks each one, and runs every chunk
 * through one of two pipelines. The feature pipeline conditions a copy of the voice cache with the
 * chunk's tokens. The state pipeline builds a stateful engine and a voice snapshot once, then
 * restores that snapshot before each chunk. The RNG and the Mimi decoder state run on across
 * chunks and texts. cancel(), finish() and the destructor close the text channel; a join that
 * would run on the generation task itself is handed to the task pool.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

namespace vokaline {

namespace {

// A function-local static is built once, on first use; C++ makes that first construction
// thread-safe.
const AppLogger& sessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

// Token rows are laid end to end in token order, so two tokens of 3 floats each become 6 floats,
// token 0 first. The prefill and step calls read this layout together with the token count.
std::vector<float> flatten(const std::vector<std::vector<float>>& embeddings) {
    std::vector<float> flat;
    for (const std::vector<float>& embedding : embeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
    return flat;
}

}  // namespace

// rng_ reads configuration_.seed, not the moved-from argument. This works because configuration_
// is declared before rng_ and so is initialized first.
PocketTtsSession::PocketTtsSession(Configuration configuration)
    : configuration_(std::move(configuration)), rng_(configuration_.seed) {}

PocketTtsSession::Started PocketTtsSession::start(Configuration configuration) {
    using namespace PocketTtsSynthesizer;
    // The constructor is private, which rules out make_shared, hence the plain new.
    std::shared_ptr<PocketTtsSession> session(new PocketTtsSession(std::move(configuration)));
    std::weak_ptr<PocketTtsSession> weak = session;
    std::shared_ptr<FrameChannel> frames = session->frames_;
    // The task captures the session weakly, plus the frame channel, so it never keeps the session
    // alive. If the session is already gone when the task runs, the frames simply end.
    session->task_ = std::make_shared<platform::Task>([weak, frames](std::stop_token stop) {
        FrameSink sink(frames);
        const std::shared_ptr<PocketTtsSession> running = weak.lock();
        if (!running) {
            sink.finish();
            return;
        }
        // The generation thread is recorded before any generation, so a cancel() or destructor
        // reached from this thread skips a join on itself.
        running->taskThread_ = std::this_thread::get_id();
        running->generateLoop(sink, stop);
    });
    // Whatever ends the frames, generation stops at once (a model call under
    // way completes) and the input closes; the join waits for that call, so a
    // pool job does it: the handler runs on the reader's or the task's thread.
    // Left to the job alone, generation would go on for as long as the pool
    // is busy with other work.
    frames->setTerminationHandler([weak] {
        // When the session is already destroyed, this lock fails and only the pooled job below is
        // posted, which then finds nothing to do.
        if (const std::shared_ptr<PocketTtsSession> session = weak.lock()) {
            session->task_->cancel();
            session->texts_->close();
        }
        platform::TaskPool::shared().post([weak](std::stop_token) {
            if (const std::shared_ptr<PocketTtsSession> session = weak.lock()) session->cancel();
        });
    });
    return Started{session, FrameStream(frames)};
}

// Closing the texts wakes a loop blocked in next(). task_ is null only if start() never got as far
// as creating it.
PocketTtsSession::~PocketTtsSession() {
    texts_->close();
    if (!task_) return;
    task_->cancel();
    // The last owner may be the generation task itself: a pool job joins it then.
    if (onGenerationTask())
        platform::TaskPool::shared().post([task = task_](std::stop_token) { task->wait(); });
    else
        task_->wait();
}

// taskThread_ holds a default id until the task starts, and that never equals a running thread's
// id, so every caller counts as off-task until then.
bool PocketTtsSession::onGenerationTask() const { return taskThread_.load() == std::this_thread::get_id(); }

void PocketTtsSession::enqueue(std::string text) { texts_->push(std::move(text)); }

// Texts already queued are still drained; after that next() returns nothing, the loop ends and the
// frames finish without an error.
void PocketTtsSession::finish() { texts_->close(); }

// cancelMutex_ serializes the termination handler's pooled job against direct callers. Cancelling
// before closing makes a next(stop) that is waiting return at once.
void PocketTtsSession::cancel() {
    const std::lock_guard lock(cancelMutex_);
    task_->cancel();
    texts_->close();
    if (!onGenerationTask()) task_->wait();
}

void PocketTtsSession::generateLoop(PocketTtsSynthesizer::FrameSink& sink, const std::stop_token& stop) {
    using namespace PocketTtsSynthesizer;
    // utterance counts only texts that are non-empty after trimming. It still rises when a stop
    // cuts a text short.
    std::int64_t utterance = 0;
    std::exception_ptr failure;
    try {
        while (!stop.stop_requested()) {
            // next() blocks until a text arrives, the channel closes or a stop is requested; the
            // last two give nullopt and end the loop.
            const std::optional<std::string> text = texts_->next(stop);
            if (!text) break;
            const std::string trimmed = platform::trimmedWhitespaceAndNewlines(*text);
            if (trimmed.empty()) continue;
            const std::vector<TextChunk> chunks =
                chunkTextWithMetadata(trimmed, configuration_.constants->tokenizer, configuration_.maxTokensPerChunk,
                                      configuration_.language);
            const auto count = static_cast<std::int64_t>(chunks.size());
            sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(count) + " chunk(s)");
            // A stop is checked only between chunks; inside a chunk, runFrameLoop receives the
            // stop token itself.
            for (std::int64_t index = 0; index < count && !stop.stop_requested(); ++index)
                generateChunk(chunks[static_cast<size_t>(index)], index, count, utterance, sink, stop);
            ++utterance;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure goes to the reader only once the handler has let it go:
    // this thread then holds no share of it, and whichever side drops the
    // last share does so after the frames' hand-over, never while the reader
    // still reads it (the share a handler holds is counted inside the C++
    // runtime, out of a race checker's sight).
    if (failure) {
        sink.fail(std::move(failure));
        return;
    }
    sink.finish();
}

void PocketTtsSession::generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index,
                                     std::int64_t count, std::int64_t utterance, PocketTtsSynthesizer::FrameSink& sink,
                                     const std::stop_token& stop) {
    using namespace PocketTtsSynthesizer;
    const Configuration& c = configuration_;
    // Having stateModels alone selects the state pipeline, which throws on platforms without
    // stateful model support.
    if (c.stateModels) {
        if (!coreml::platformSupportsModelState())
            throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires stateful model support");
        generateChunkStateful(chunk, index, count, utterance, sink, stop);
        return;
    }
    // Any exception thrown here is caught in generateLoop and handed to the reader through
    // sink.fail().
    if (!c.condModel || !c.stepModel || !c.flowModel || !c.condLayerKeys || !c.flowlmLayerKeys || !c.voiceKVSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");

    const NormalizedText spoken = normalizeText(chunk.text, chunk.isMidSentence, c.language);
    const std::string label = "Session chunk " + std::to_string(index);
    sessionLogger().info(label + ": '" + spoken.text + "'");
    const std::vector<std::int64_t> ids = c.constants->tokenizer.encode(spoken.text);
    const std::vector<std::vector<float>> embeddings = embedTokens(ids, *c.constants);
    // Each chunk starts from a fresh copy of the voice-conditioned cache, so no chunk's text
    // conditions the next one.
    KVCacheState cache = cloneKVCacheState(*c.voiceKVSnapshot);
    const std::vector<float> flat = flatten(embeddings);
    const auto tokens = static_cast<std::int64_t>(embeddings.size());
    // Prefill runs only when it is enabled and has keys, using condModel when no separate prefill
    // model is set; otherwise conditioning goes token by token.
    if (c.useCondPrefill && c.condPrefillLayerKeys)
        runCondPrefill(flat, tokens, cache, c.condPrefillModel ? *c.condPrefillModel : *c.condModel,
                       *c.condPrefillLayerKeys);
    else
        runCondSteps(flat, tokens, cache, *c.condModel, *c.condLayerKeys);

    // The step closure fills transformerOut and the decode closure dereferences it, so decode is
    // only valid after a step.
    SharedArray transformerOut;
    FlowLMStepper stepper(*c.stepModel, *c.flowlmLayerKeys);
    const FrameLoop loop{
        [&] { return cachePosition(cache); },
        [&](const Latent& sequence) {
            FlowLMStepResult result = stepper.step(createSequenceFromLatent(sequence), c.bosEmb, cache);
            transformerOut = std::move(result.transformerOut);
            return result.eosLogit;
        },
        [&] { return flowDecode(*transformerOut, c.temperature, *c.flowModel, rng_); },
        [&](const Latent& latent, std::int64_t frameIndex) {
            // This goes through configuration_ rather than the const alias c because
            // runMimiDecoder updates mimiState, which carries decoder state across chunks and
            // texts.
            std::vector<float> samples = runMimiDecoder(latent, configuration_.mimiState, *c.mimiModel, c.mimiKeys);
            sink.yield(AudioFrame{std::move(samples), frameIndex, index, count, utterance});
        }};
    // The frame limit is estimated from the raw chunk text, not from the normalized text.
    runFrameLoop(loop, firstSequence(*c.flowlmLayerKeys, c.constants->bosEmbedding), estimateMaxFrames(chunk.text),
                 spoken.framesAfterEos, label, std::to_string(index), sessionLogger(), stop);
}

void PocketTtsSession::generateChunkStateful(const PocketTtsSynthesizer::TextChunk& chunk, std::int64_t index,
                                             std::int64_t count, std::int64_t utterance,
                                             PocketTtsSynthesizer::FrameSink& sink, const std::stop_token& stop) {
    using namespace PocketTtsSynthesizer;
    const Configuration& c = configuration_;
    // The engine and the voice snapshot are built on the first stateful chunk and reused for every
    // later one.
    PocketTtsStateEngine& engine = stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& voice = stateVoiceSnapshot(engine);
    const NormalizedText spoken = normalizeText(chunk.text, chunk.isMidSentence, c.language);
    const std::string label = "Session chunk " + std::to_string(index) + " (state)";
    sessionLogger().info(label + ": '" + spoken.text + "'");
    const std::vector<std::int64_t> ids = c.constants->tokenizer.encode(spoken.text);
    const std::vector<std::vector<float>> embeddings = embedTokens(ids, *c.constants);
    // Restoring the voice snapshot first makes prefill begin at the voice's position for every
    // chunk.
    engine.reset(voice);
    engine.prefill(flatten(embeddings), static_cast<std::int64_t>(embeddings.size()));
    sessionLogger().info("State KV prefilled to position " + positionDescription(engine.position()));

    // generated carries the step's latent to the decode closure. The copy takes generated.size()
    // floats, so frame.latent must hold at least that many.
    Latent generated;
    const FrameLoop loop{[&] { return static_cast<double>(engine.position()); },
                         [&](const Latent& sequence) {
                             // Noise is drawn per frame from rng_, so a seeded session gives one
                             // continuous random sequence across all its texts.
                             const Latent noise = flowNoise(c.temperature, rng_);
                             PocketTtsStateEngine::GeneratedFrame frame = engine.generateFrame(sequence, noise);
                             std::copy_n(frame.latent.begin(), generated.size(), generated.begin());
                             return frame.eosLogit;
                         },
                         [&] { return generated; },
                         [&](const Latent& latent, std::int64_t frameIndex) {
                             std::vector<float> samples =
                                 runMimiDecoder(latent, configuration_.mimiState, *c.mimiModel, c.mimiKeys);
                             sink.yield(AudioFrame{std::move(samples), frameIndex, index, count, utterance});
                         }};
    // The start latent is the first start.size() floats of the BOS sequence array.
    Latent start;
    const SharedArray bos = createSequenceFromLatent(c.constants->bosEmbedding);
    std::copy_n(static_cast<const float*>(bos->dataPointer()), start.size(), start.begin());
    runFrameLoop(loop, start, estimateMaxFrames(chunk.text), spoken.framesAfterEos, label, std::to_string(index),
                 sessionLogger(), stop);
}

// Built once and kept, with its layer count taken from the session's language.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_) return *stateEngine_;
    if (!configuration_.stateModels)
        throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(
        *configuration_.stateModels, pocket_tts_language::transformerLayers(configuration_.language));
    return *stateEngine_;
}

// Built once, in one of three ways. A stored cache snapshot is converted to half precision. A
// prompt length below 1 captures a zeroed state. Otherwise BOS and then the prompt are prefilled,
// so a 10-token prompt fills 11 positions. That last case throws when the constants lack
// bosBeforeVoice.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceSnapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    const Configuration& c = configuration_;
    if (!c.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *c.stateVoiceData;
    if (voice.cacheSnapshot) {
        stateVoiceSnapshot_ = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot,
                                                                 pocket_tts_language::transformerLayers(c.language));
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        stateVoiceSnapshot_ = engine.captureSnapshot();
    } else {
        if (!c.constants->bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "(Vokaline #592 fix).");
        const std::vector<float> flat = PocketTtsSynthesizer::bosThenPrompt(*c.constants->bosBeforeVoice, voice);
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        stateVoiceSnapshot_ = engine.captureSnapshot();
    }
    sessionLogger().info("Session state voice snapshot ready at position " +
                         PocketTtsSynthesizer::positionDescription(stateVoiceSnapshot_->position));
    return *stateVoiceSnapshot_;
}

}  // namespace vokaline
