#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace vokaline::PocketTtsSynthesizer {

// Speaks a list of text chunks as frames, for the placements that keep the
// transformer cache outside the models. Per chunk it conditions a fresh cache
// on the voice and the chunk's text, then steps the flow language model until
// the end of speech (plus its tail frames) or the chunk's frame limit,
// decoding each step to 1920 samples. The audio decoder's state and the noise
// generator run on from chunk to chunk.
struct StreamingGenerator {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    std::shared_ptr<coreml::MLModel> condModel;
    std::shared_ptr<coreml::MLModel> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<coreml::MLModel> stepModel;
    std::shared_ptr<coreml::MLModel> flowModel;
    std::shared_ptr<coreml::MLModel> mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    MimiState mimiState;
    SharedArray bosEmb;
    SeededRNG rng{0};
    std::int64_t chunkCount = 0;
    float temperature = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    // Produces every chunk's frames into `sink` and ends it: finished after
    // the last chunk or once `stop` is requested (checked before every
    // flow-LM step and after each chunk), failed with the first error.
    void generate(FrameSink& sink, std::stop_token stop);

private:
    void generateChunk(std::size_t index, FrameSink& sink, const std::stop_token& stop);
};

// Starts the generator on a task of its own and returns its frames at once.
// When the reader stops reading, the task is asked to stop and is joined off
// the reader's thread.
FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator);

}  // namespace vokaline::PocketTtsSynthesizer
