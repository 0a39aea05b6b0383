/*
 * Fills a transformer KV cache state with conditioning tokens: first a voice, then the text
 * embeddings. A voice is either restored from its snapshot or rebuilt from a BOS token plus its
 * prompt frames. prefillKVCache checks the text first, builds the voice cache through
 * voiceKVCache, and then conditions the text on that same state. condition picks either batched
 * cond_prefill calls or one cond_step call per token. Every model call reads the current cache
 * through addCacheInputs and replaces it through extractCacheOutputs, so calls must run in token
 * order on one state. Each run checks its capacity once, before its first call.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsCachePrediction.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vokaline::PocketTtsSynthesizer {

namespace {

// tokenWidth is the number of floats per token; batchRows is the fixed row count of every
// cond_prefill conditioning input, however many rows are valid.
constexpr std::int64_t tokenWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t batchRows = PocketTtsConstants::condPrefillMaxTokens;

// The layer count is the number of cacheKeys entries.
std::int64_t layerCount(const PocketTtsLayerKeys& keys) { return static_cast<std::int64_t>(keys.cacheKeys.size()); }

// Conditioning must leave the position within the cache's rows; checked once
// before the first model call of the tokens.
void requireCapacity(const KVCacheState& state, std::int64_t tokenCount) {
    // The negated comparison also rejects a NaN position. For example, position 300 plus 212
    // tokens reaches exactly 512 and passes, while 300 plus 213 throws.
    const double position = cachePosition(state);
    if (!(position + static_cast<double>(tokenCount) <= static_cast<double>(PocketTtsConstants::kvCacheMaxLen)))
        throw PocketTTSError::processingFailed(
            "conditioning of " + std::to_string(tokenCount) + " tokens from position " + positionDescription(position) +
            " exceeds KV cache capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
}

// The voice phase of a cloned voice: the BOS-before-voice token, then the prompt frames.
std::vector<float> voiceConditioning(const PocketTtsVoiceData& voice, const std::optional<std::vector<float>>& bos) {
    // A cloned voice cannot be conditioned without the BOS token, so its absence is an error,
    // raised before any model call.
    if (!bos)
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Vokaline #592 fix).");
    // The token must be exactly one token wide, because bosThenPrompt places the prompt frames
    // directly after it.
    if (static_cast<std::int64_t>(bos->size()) != tokenWidth)
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                               " floats, expected " + std::to_string(tokenWidth));
    // The result holds promptLength + 1 tokens, which is why voiceKVCache conditions promptLength
    // + 1.
    return bosThenPrompt(*bos, voice);
}

// Concatenates the embeddings in order into one flat array. Any embedding of the wrong width
// throws before a model call, and an empty list gives an empty array.
std::vector<float> textConditioning(const std::vector<std::vector<float>>& embeddings) {
    std::vector<float> flat;
    flat.reserve(embeddings.size() * static_cast<size_t>(tokenWidth));
    for (size_t i = 0; i < embeddings.size(); ++i) {
        if (static_cast<std::int64_t>(embeddings[i].size()) != tokenWidth)
            throw PocketTTSError::processingFailed("text embedding " + std::to_string(i) + " has " +
                                                   std::to_string(embeddings[i].size()) + " values, expected " +
                                                   std::to_string(tokenWidth));
        flat.insert(flat.end(), embeddings[i].begin(), embeddings[i].end());
    }
    return flat;
}

// Tokens through cond_prefill batches on the fast path (its layer keys
// present), else one cond_step call each.
void condition(const std::vector<float>& flat, std::int64_t tokens, KVCacheState& state, const coreml::MLModel& model,
               const PocketTtsLayerKeys& layerKeys, const coreml::MLModel& prefillModel,
               const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    // Both the flag and the prefill keys are needed for batching. Otherwise the call falls back to
    // cond_step with the main model and keys, even when the flag is set.
    if (useFastPrefill && prefillLayerKeys)
        runCondPrefill(flat, tokens, state, prefillModel, *prefillLayerKeys);
    else
        runCondSteps(flat, tokens, state, model, layerKeys);
}

}  // namespace

std::vector<float> bosThenPrompt(std::span<const float> bosBeforeVoice, const PocketTtsVoiceData& voice) {
    // For example, promptLength 3 gives 3072 values. A longer audioPrompt is accepted, and its
    // extra values are ignored.
    const std::int64_t promptValues = voice.promptLength * tokenWidth;
    if (static_cast<std::int64_t>(voice.audioPrompt.size()) < promptValues)
        throw PocketTTSError::processingFailed("voice prompt has " + std::to_string(voice.audioPrompt.size()) +
                                               " values, expected " + std::to_string(promptValues));
    std::vector<float> flat;
    flat.reserve(bosBeforeVoice.size() + static_cast<size_t>(promptValues));
    flat.insert(flat.end(), bosBeforeVoice.begin(), bosBeforeVoice.end());
    // Only the first promptValues floats of the prompt are copied.
    flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + promptValues);
    return flat;
}

std::string positionDescription(double position) {
    if (std::isnan(position)) return "nan";
    // Beyond the 64-bit range (infinity included) a whole number cannot be written.
    if (!(std::fabs(position) < 9223372036854775807.0)) return position > 0 ? "inf" : "-inf";
    // The cast cuts towards zero, so 12.7 is written as "12" and −3.9 as "-3".
    return std::to_string(static_cast<std::int64_t>(position));
}

double cachePosition(const KVCacheState& state) {
    // The position is element 0 of the first layer's position array, read as a double.
    return state.positions.empty() ? 0.0 : state.positions.front()->value(0);
}

void runCondSteps(std::span<const float> flat, std::int64_t tokenCount, KVCacheState& state,
                  const coreml::MLModel& model, const PocketTtsLayerKeys& keys) {
    // Zero or negative counts make no call and skip the capacity check.
    if (tokenCount < 1) return;
    requireCapacity(state, tokenCount);
    // Token t starts at float t × tokenWidth; for example, token 2 starts at float 2048.
    for (std::int64_t token = 0; token < tokenCount; ++token) runCondStep(flat, token * tokenWidth, state, model, keys);
}

void runCondStep(std::span<const float> source, std::int64_t offset, KVCacheState& state, const coreml::MLModel& model,
                 const PocketTtsLayerKeys& layerKeys) {
    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.emplace("conditioning", createConditioningToken(source, offset, tokenWidth));
    addCacheInputs(inputs, state, layerCount(layerKeys));
    const auto outputs = predictWithCache(model, std::move(inputs), state, layerKeys);
    // Extraction replaces the state's caches and positions, so the next token's inputs read the
    // updated cache.
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

std::map<std::string, coreml::MLFeatureValue> condPrefillBatchInputs(std::span<const float> flatConditioning,
                                                                     std::int64_t offset, std::int64_t rows,
                                                                     const KVCacheState& state, std::int64_t layers) {
    // The array always has the full batchRows shape; valid_len tells the model how many of its
    // rows count.
    auto conditioning = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, batchRows, tokenWidth},
                                                               coreml::MLMultiArrayDataType::Float32);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    const std::int64_t start = offset * tokenWidth;
    // The copy stops at the end of flatConditioning. For example, with 300 tokens (307200 floats),
    // offset 256 and rows 44, start is 262144 and 45056 floats are copied. A start past the end
    // copies nothing.
    const std::int64_t copied = std::clamp<std::int64_t>(available - start, 0, rows * tokenWidth);
    if (copied > 0)
        std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start,
                    static_cast<size_t>(copied) * sizeof(float));
    auto validLength =
        std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1}, coreml::MLMultiArrayDataType::Float32);
    *static_cast<float*>(validLength->dataPointer()) = static_cast<float>(rows);

    std::map<std::string, coreml::MLFeatureValue> inputs;
    inputs.emplace("conditioning", std::move(conditioning));
    inputs.emplace("valid_len", std::move(validLength));
    // The cache inputs are read from the state as it stands now, so a batch must be built only
    // after the previous batch's outputs have been extracted.
    addCacheInputs(inputs, state, layers);
    return inputs;
}

void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    requireCapacity(state, tokenCount);
    // For example, 300 tokens with 256-row batches make two calls: offset 0 with 256 rows, then
    // offset 256 with 44 rows.
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t rows = std::min(tokenCount - offset, batchRows);
        auto inputs = condPrefillBatchInputs(flatConditioning, offset, rows, state, layerCount(layerKeys));
        const auto outputs = predictWithCache(model, std::move(inputs), state, layerKeys);
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        offset += rows;
    }
}

// The split layout follows whether value-cache keys exist. A snapshot voice returns at once, with
// no model call and no BOS check.
KVCacheState voiceKVCache(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                          const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                          const coreml::MLModel& prefillModel,
                          const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const std::int64_t layers = layerCount(layerKeys);
    const bool split = layerKeys.vCacheKeys.has_value();
    if (voiceData.cacheSnapshot) return kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);

    // A voice with promptLength below 1 and no snapshot yields an empty state, and its BOS token
    // is never checked.
    const bool prompted = voiceData.promptLength >= 1;
    const std::vector<float> flat = prompted ? voiceConditioning(voiceData, bosBeforeVoice) : std::vector<float>{};
    KVCacheState state = emptyKVCacheState(layers, split);
    if (prompted)
        condition(flat, voiceData.promptLength + 1, state, model, layerKeys, prefillModel, prefillLayerKeys,
                  useFastPrefill);
    return state;
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const coreml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    // Everything the calls will read is checked before the first of them: the
    // text here, the voice before its own calls.
    const std::vector<float> textFlat = textConditioning(textEmbeddings);
    KVCacheState state =
        voiceKVCache(voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    // The text continues from the position the voice left. Its own capacity check counts the voice
    // rows already filled, and an empty text makes no call.
    condition(textFlat, static_cast<std::int64_t>(textEmbeddings.size()), state, model, layerKeys, prefillModel,
              prefillLayerKeys, useFastPrefill);

    logger().info("KV cache prefilled to position " + positionDescription(cachePosition(state)));
    return state;
}

}  // namespace vokaline::PocketTtsSynthesizer
