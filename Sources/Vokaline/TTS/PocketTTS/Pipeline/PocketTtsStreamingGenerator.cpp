/*
 * Runs a StreamingGenerator chunk by chunk and connects it to a FrameStream. generate drives
 * generateChunk, which normalizes and tokenizes a chunk's text, prefills a fresh KV cache with the
 * voice and tokens, then gives runFrameLoop four callbacks: the cache position, one flow-LM step,
 * one flow-decoder sample, and a Mimi decode that yields a frame to the sink. makeStream runs
 * generate on a platform task that writes into a shared FrameChannel; the channel's termination
 * handler cancels that task and joins it.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsConditioning.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameLoop.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelInputs.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"

namespace vokaline::PocketTtsSynthesizer {

void StreamingGenerator::generate(FrameSink& sink, std::stop_token stop) {
    // Any exception fails the sink and returns, so finish is reached only when no chunk threw.
    try {
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            generateChunk(index, sink, stop);
            // Stopping during a chunk keeps the next chunk from starting; a stopped stream still
            // finishes rather than failing.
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
    // Chunk numbers are 1-based in the logs.
    const std::string number = std::to_string(index + 1);
    const NormalizedText spoken = normalizeText(chunk.text, chunk.isMidSentence, language);
    logger().info("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" + spoken.text + "'");
    const std::vector<std::int64_t> ids = constants->tokenizer.encode(spoken.text);
    // Every chunk gets a new cache, so earlier chunks' text is not in its context.
    KVCacheState state = prefillKVCache(voiceData, embedTokens(ids, *constants), constants->bosBeforeVoice, *condModel,
                                        condLayerKeys, *condPrefillModel, condPrefillLayerKeys, useCondPrefill);
    const std::int64_t chunkIndex = static_cast<std::int64_t>(index);

    const Latent start = firstSequence(flowlmLayerKeys, constants->bosEmbedding);
    // The decode callback dereferences what the last step stored, so it is valid only after a step
    // has run.
    SharedArray transformerOut;
    FlowLMStepper stepper(*stepModel, flowlmLayerKeys);
    const FrameLoop loop{
        [&] { return cachePosition(state); },
        [&](const Latent& sequence) {
            FlowLMStepResult result = stepper.step(createSequenceFromLatent(sequence), bosEmb, state);
            transformerOut = std::move(result.transformerOut);
            return result.eosLogit;
        },
        [&] { return flowDecode(*transformerOut, temperature, *flowModel, rng); },
        [&](const Latent& latent, std::int64_t frameIndex) {
            std::vector<float> samples = runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys);
            sink.yield(AudioFrame{std::move(samples), frameIndex, chunkIndex, chunkCount, std::nullopt});
        }};
    // The frame limit comes from the raw chunk text, not the normalized text that is spoken.
    runFrameLoop(loop, start, estimateMaxFrames(chunk.text), spoken.framesAfterEos, "Stream chunk " + number, number,
                 logger(), stop);
}

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
    auto channel = std::make_shared<FrameChannel>();
    // The copyable task lambda needs shared ownership, so the unique_ptr is turned into a
    // shared_ptr.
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
        // The pool job's capture keeps the task alive until wait returns. This avoids joining the
        // task from its own thread when it ends the stream itself.
        platform::TaskPool::shared().post([task](std::stop_token) { task->wait(); });
    });
    return FrameStream(channel);
}

}  // namespace vokaline::PocketTtsSynthesizer
