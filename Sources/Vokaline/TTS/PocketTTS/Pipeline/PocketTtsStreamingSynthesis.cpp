/*
 * Turns a text and a voice into a FrameStream on one of two paths, chosen by the store's
 * placement: a stateful session for aneState, or a StreamingGenerator otherwise. Both paths copy
 * every model, key set, constant and voice they need from the calling thread's model store into a
 * session configuration or a generator object while building. Production can then go on without
 * the store binding. The seed is resolved once per call.
 */
#include "Platform/CoreML/MLState.h"
#include "Platform/RandomBytes.h"
#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

namespace vokaline::PocketTtsSynthesizer {

namespace {

// A present seed, zero included, is used unchanged; only an absent one draws a new random value,
// so unseeded calls are not reproducible.
std::uint64_t effectiveSeed(std::optional<std::uint64_t> seed) { return seed ? *seed : platform::secureRandomSeed(); }

// The state-pipeline session's configuration, read from the store in the order
// its checks fail.
PocketTtsSession::Configuration stateSessionConfiguration(const PocketTtsModelStore& store,
                                                          const PocketTtsVoiceData& voiceData) {
    PocketTtsSession::Configuration c;
    c.constants = store.constants();
    c.stateModels = store.stateModels();
    c.mimiModel = store.mimiDecoder();
    c.mimiKeys = store.mimiDecoderKeys();
    // The initial decoder state is loaded with the key set read just above, so this step must stay
    // after mimiKeys is filled.
    c.mimiState = loadMimiInitialState(store.repoDir(), c.mimiKeys);
    c.bosEmb = createBosEmbedding(c.constants->bosEmbedding);
    c.stateVoiceData = voiceData;
    return c;
}

// The streaming generator for one text, its items read from the store in the
// order their checks fail.
std::unique_ptr<StreamingGenerator> makeGenerator(const PocketTtsModelStore& store, const std::string& text,
                                                  const PocketTtsVoiceData& voiceData, PocketTtsLanguage language,
                                                  std::int64_t maxTokensPerChunk) {
    auto g = std::make_unique<StreamingGenerator>();
    g->constants = store.constants();
    // The text is cut into chunks once, here, with the constants' tokenizer; chunkTextWithMetadata
    // returns at least one chunk, so chunkCount below is never zero.
    g->chunks = chunkTextWithMetadata(text, g->constants->tokenizer, maxTokensPerChunk, language);
    g->condModel = store.condStep();
    g->stepModel = store.flowlmStep();
    g->flowModel = store.flowDecoder();
    g->mimiModel = store.mimiDecoder();
    g->condLayerKeys = store.condStepLayerKeys();
    g->condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    // Whole-batch conditioning when the store has the prefill model and its keys;
    // cond_step stands in otherwise.
    g->useCondPrefill = store.hasCondPrefill() && g->condPrefillLayerKeys;
    // Without prefill, both fields refer to the same step model, so the prefill field is filled
    // either way.
    g->condPrefillModel = g->useCondPrefill ? store.condPrefill() : g->condModel;
    g->flowlmLayerKeys = store.flowLMStepLayerKeys();
    g->mimiKeys = store.mimiDecoderKeys();
    g->mimiState = loadMimiInitialState(store.repoDir(), g->mimiKeys);
    g->bosEmb = createBosEmbedding(g->constants->bosEmbedding);
    g->voiceData = voiceData;
    g->chunkCount = static_cast<std::int64_t>(g->chunks.size());
    g->language = language;
    return g;
}

}  // namespace

PocketTtsSession::Started makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                           std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                           std::int64_t maxTokensPerChunk) {
    // The store is looked up before the platform check, so a missing store binding is reported
    // ahead of missing stateful support.
    const PocketTtsModelStore& store = requireModelStore();
    if (!coreml::platformSupportsModelState()) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires stateful model support "
            "(MLState and multifunction CoreML "
            "models).");
    }
    PocketTtsSession::Configuration configuration = stateSessionConfiguration(store, voiceData);
    configuration.temperature = temperature;
    configuration.language = language;
    configuration.maxTokensPerChunk = maxTokensPerChunk;
    // The seed is fixed here, so the session starts with a concrete value rather than an optional.
    configuration.seed = effectiveSeed(seed);
    return PocketTtsSession::start(std::move(configuration));
}

FrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                PocketTtsLanguage language) {
    const PocketTtsModelStore& store = requireModelStore();
    logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    // Placement alone picks the path; with aneState the text goes through a one-text session
    // instead of the generator.
    if (store.placement() == PocketTtsModelPlacement::aneState) {
        PocketTtsSession::Started started = makeStateSession(voiceData, temperature, seed, language, maxTokensPerChunk);
        // The one text is queued and the session is finished straight away, so this session serves
        // this text only.
        started.session->enqueue(text);
        started.session->finish();
        // The stream keeps the session until it is read to the end or dropped.
        return started.frames.keeping(started.session);
    }
    std::unique_ptr<StreamingGenerator> generator = makeGenerator(store, text, voiceData, language, maxTokensPerChunk);
    // makeGenerator leaves the random generator and temperature unset; they are filled here from
    // the caller's arguments.
    generator->rng = SeededRNG(effectiveSeed(seed));
    generator->temperature = temperature;
    return makeStream(std::move(generator));
}

FrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                PocketTtsLanguage language) {
    // The voice is resolved before any stream exists, so a failure to find or fetch it is thrown
    // from this call rather than ending a stream.
    const PocketTtsVoiceData voiceData = requireModelStore().voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

}  // namespace vokaline::PocketTtsSynthesizer
