#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

namespace vokaline::PocketTtsSynthesizer {

void StreamingGenerator::generate(FrameSink& sink, std::stop_token stop) {
    try {
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            generateChunk(index, sink, stop);
            if (stop.stop_requested()) break;
        }
    } catch (...) {
        sink.fail(std::current_exception());
        return;
    }
    sink.finish();
}

void StreamingGenerator::generateChunk(std::size_t index, FrameSink& sink, const std::stop_token& stop) {
    const TextChunk& chunk = chunks[index];
    const std::string number = std::to_string(index + 1);
    const NormalizedText spoken = normalizeText(chunk.text, chunk.isMidSentence, language);
    logger().info("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" + spoken.text + "'");
    const std::vector<std::int64_t> ids = constants->tokenizer.encode(spoken.text);
    KVCacheState state = prefillKVCache(voiceData, embedTokens(ids, *constants), constants->bosBeforeVoice, *condModel,
                                        condLayerKeys, *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
    const std::int64_t maxFrames = estimateMaxFrames(chunk.text);
    SharedArray sequence =
        flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants->bosEmbedding) : createNaNSequence();

    std::optional<std::int64_t> endStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        if (stop.stop_requested()) return;
        if (cachePosition(state) >= static_cast<double>(PocketTtsConstants::kvCacheMaxLen)) {
            logger().warning("KV cache capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                             " reached in chunk " + number + " at step " + std::to_string(step) + "; ending the chunk");
            return;
        }
        const FlowLMStepResult result = runFlowLMStep(sequence, bosEmb, state, *stepModel, flowlmLayerKeys);
        if (result.eosLogit > PocketTtsConstants::eosThreshold && !endStep) {
            endStep = step;
            logger().info("Stream chunk " + number + " EOS at step " + std::to_string(step));
        }
        if (endStep && step >= *endStep + spoken.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection) return;
        const Latent latent = flowDecode(*result.transformerOut, temperature, *flowModel, rng);
        std::vector<float> samples = runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys);
        sink.yield(AudioFrame{std::move(samples), step, static_cast<std::int64_t>(index), chunkCount, std::nullopt});
        sequence = createSequenceFromLatent(latent);
    }
}

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
    auto channel = std::make_shared<FrameChannel>();
    std::shared_ptr<StreamingGenerator> owned(std::move(generator));
    auto task = std::make_shared<platform::Task>([owned, channel](std::stop_token stop) {
        FrameSink sink(channel);
        owned->generate(sink, stop);
    });
    // Whatever ends the stream (the reader leaving, or the generator done),
    // the task is asked to stop and joined by a pool job: the handler may run
    // on the task's own thread.
    channel->setTerminationHandler([task] {
        task->cancel();
        platform::TaskPool::shared().post([task](std::stop_token) { task->wait(); });
    });
    return FrameStream(channel);
}

}  // namespace vokaline::PocketTtsSynthesizer
