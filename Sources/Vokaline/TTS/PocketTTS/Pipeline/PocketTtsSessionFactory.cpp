/*
 * Builds a started synthesis session from the model store bound to the calling thread. The
 * state-model placement is handed to makeStateSession; every other placement gathers the store's
 * constants, models and layer keys into a Configuration. It then loads the audio decoder's initial
 * state from the store's repository directory and conditions a transformer cache on the voice
 * once. That cache goes into the configuration as voiceKVSnapshot before PocketTtsSession::start
 * takes ownership of the whole configuration.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.h"

#include "Platform/RandomBytes.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"

namespace vokaline::PocketTtsSynthesizer {

PocketTtsSession::Started makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    PocketTtsModelStore& store = requireModelStore();
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);

    // The store's items in a fixed order: the first one missing is the one reported.
    PocketTtsSession::Configuration c;
    c.constants = store.constants();
    c.condModel = store.condStep();
    const bool hasPrefillModel = store.hasCondPrefill();
    c.stepModel = store.flowlmStep();
    c.flowModel = store.flowDecoder();
    c.mimiModel = store.mimiDecoder();
    c.condLayerKeys = store.condStepLayerKeys();
    c.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    // The prefill path needs both the model and its layer keys; having only one of the two falls
    // back to per-token cond_step.
    c.useCondPrefill = hasPrefillModel && c.condPrefillLayerKeys.has_value();
    // Without prefill, condPrefillModel aliases condModel, so voiceKVCache still receives a model
    // reference; useCondPrefill decides which path it takes.
    c.condPrefillModel = c.useCondPrefill ? store.condPrefill() : c.condModel;
    c.flowlmLayerKeys = store.flowLMStepLayerKeys();
    c.mimiKeys = store.mimiDecoderKeys();
    const std::filesystem::path languageRoot = store.repoDir();

    c.mimiState = loadMimiInitialState(languageRoot, c.mimiKeys);
    c.bosEmb = createBosEmbedding(c.constants->bosEmbedding);
    // The optional separates an explicit seed of 0, which is used as given, from no seed, which
    // draws a fresh one.
    c.seed = seed ? *seed : platform::secureRandomSeed();

    c.voiceKVSnapshot = voiceKVCache(voiceData, c.constants->bosBeforeVoice, *c.condModel, *c.condLayerKeys,
                                     *c.condPrefillModel, c.condPrefillLayerKeys, c.useCondPrefill);
    // The cache position after the voice shows how much of the KV cache the voice already occupies
    // before any text.
    logger().info("Session voice prefill at position " + positionDescription(cachePosition(*c.voiceKVSnapshot)));

    c.temperature = temperature;
    c.language = language;
    c.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    return PocketTtsSession::start(std::move(c));
}

}  // namespace vokaline::PocketTtsSynthesizer
