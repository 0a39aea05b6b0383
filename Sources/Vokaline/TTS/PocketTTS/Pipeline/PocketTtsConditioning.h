#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

struct PocketTtsVoiceData;

namespace PocketTtsSynthesizer {

// A cache conditioned on the voice alone: a shipped voice's snapshot (no
// model runs), a cloned voice's BOS-before-voice token and prompt frames
// (checked before the first call; batched or token by token as below), or
// nothing for a voice with neither.
KVCacheState voiceKVCache(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                          const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                          const coreml::MLModel& prefillModel,
                          const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// The BOS-before-voice token followed by a cloned voice's first promptLength
// frames; refuses a prompt shorter than promptLength × 1024 values.
std::vector<float> bosThenPrompt(std::span<const float> bosBeforeVoice, const PocketTtsVoiceData& voice);

// Fills a transformer cache with a chunk's conditioning: the voice (its
// shipped cache snapshot, or the BOS-before-voice token and the prompt of a
// cloned voice) and then the text embeddings, 1024 values each. The fast path
// (useFastPrefill with prefillLayerKeys) sends up to 256 tokens per
// cond_prefill call; otherwise every token is one cond_step call. Throws
// PocketTTSError::processingFailed for a voice or text that cannot be
// conditioned (before any model call) and passes model errors on.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const coreml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const coreml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// Conditions the cache on `tokenCount` tokens of 1024 values (token t at
// float t × 1024 of `flatConditioning`; missing values are zeros), in
// cond_prefill batches of up to 256 rows with their "valid_len". Refuses,
// before the first call, tokens that would take the cache past its 512 rows.
void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// The inputs of one cond_prefill batch: tokens offset … offset + rows − 1
// zero-padded to 256 rows, their "valid_len" and the cache inputs.
std::map<std::string, coreml::MLFeatureValue> condPrefillBatchInputs(std::span<const float> flatConditioning,
                                                                     std::int64_t offset, std::int64_t rows,
                                                                     const KVCacheState& state, std::int64_t layers);

// One cond_step prediction per token (token t at float t × 1024), after the
// same capacity check as runCondPrefill.
void runCondSteps(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                  const coreml::MLModel& model, const PocketTtsLayerKeys& layerKeys);

// One cond_step prediction: the 1024 values of `source` from `offset` as the
// "conditioning" token.
void runCondStep(std::span<const float> source, std::int64_t offset, KVCacheState& state, const coreml::MLModel& model,
                 const PocketTtsLayerKeys& layerKeys);

// The first layer's position (the rows filled), read whatever its type; 0 without layers.
double cachePosition(const KVCacheState& state);
// A position as log lines write it: the whole number, cut towards zero ("nan", "inf" or "-inf" when it has none).
std::string positionDescription(double position);

}  // namespace PocketTtsSynthesizer
}  // namespace vokaline
