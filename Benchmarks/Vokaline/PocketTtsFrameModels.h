/*
 * Shared fixtures for the frame benchmarks: the fixtures path, a filled Float32 array helper, a
 * bundle of the three per-frame models with their discovered keys and constant inputs, and three
 * drivers. measureFrames runs the per-frame path directly and counts heap allocations.
 * passthroughGenerator wires a StreamingGenerator from the pass-through models and the Pack
 * fixtures, and streamedFrames drains streams built from it. Every driver starts from a
 * FrameModels whose models and keys are already loaded.
 */
#pragma once

#include "AllocationCounter.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowLMStep.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsStreamingGenerator.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace vokaline::benchmarks {

// An inline variable, so every translation unit that includes this header shares one path, taken
// from a compile-time definition.
inline const std::filesystem::path pocketFixtures = VOKALINE_POCKET_TTS_FIXTURES_DIR;

inline PocketTtsSynthesizer::SharedArray filledFloats(std::vector<std::int64_t> shape, float value) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
    array->fill(value);
    return array;
}

// One frame's three models: a flow-LM step whose caches pass through, the
// pack's flow decoder and Mimi decoder.
struct FrameModels {
    // Members initialise in declaration order, so flow and mimi are loaded before their keys are
    // discovered; placing the key fields before the model fields would make discover dereference
    // empty pointers.
    explicit FrameModels(std::int64_t layers)
        : layers(layers),
          flow(coreml::MLModel::load(pocketFixtures / ("Passthrough" + std::to_string(layers)) /
                                     "flowlm_step.mlmodelc")),
          decoder(coreml::MLModel::load(pocketFixtures / "Pack/flow_decoder_fused.mlmodelc")),
          mimi(coreml::MLModel::load(pocketFixtures / "Pack/mimi_decoder.mlmodelc")),
          flowKeys(PocketTtsLayerKeys::discover(*flow, PocketTtsLayerKeys::ModelKind::flowLM, layers, "flowlm_step")),
          mimiKeys(PocketTtsMimiKeys::discover(*mimi)) {}

    std::int64_t layers;
    std::shared_ptr<coreml::MLModel> flow, decoder, mimi;
    PocketTtsLayerKeys flowKeys;
    PocketTtsMimiKeys mimiKeys;
    // A 1×1×32 array of quiet NaN, passed unchanged as the step's sequence input on every frame.
    PocketTtsSynthesizer::SharedArray sequence = filledFloats({1, 1, 32}, std::numeric_limits<float>::quiet_NaN());
    PocketTtsSynthesizer::SharedArray bos = filledFloats({32}, 0.25f);
};

// One frame per iteration: flow-LM step, flow decoding and Mimi decoding,
// with the cache's spare arrays offered as output backings unless `backings`
// is off. Counts the heap allocations per frame.
inline void measureFrames(benchmark::State& state, std::int64_t layers, bool backings) {
    using namespace PocketTtsSynthesizer;
    const FrameModels models(layers);
    KVCacheState cache = emptyKVCacheState(layers, false);
    MimiState mimiState = loadMimiInitialState(pocketFixtures / "Pack", models.mimiKeys);
    SeededRNG rng(1);
    KVCacheState pinned;  // holding the spares keeps them from being offered
    FlowLMStepper stepper(*models.flow, models.flowKeys);
    // The count is taken after setup, so model loading and state creation are excluded;
    // kAvgIterations divides the difference by iterations, e.g. 4800 allocations over 100 frames
    // reports 48.
    const std::int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        const FlowLMStepResult step = stepper.step(models.sequence, models.bos, cache);
        // The generator seeded with 1 and the temperature of 0.7 make each run draw the same
        // random values.
        const Latent latent = flowDecode(*step.transformerOut, 0.7f, *models.decoder, rng);
        benchmark::DoNotOptimize(runMimiDecoder(latent, mimiState, *models.mimi, models.mimiKeys));
        // The copy is refreshed after each frame so it always shares the arrays the latest step
        // left in the cache.
        if (!backings) pinned = cache;
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(double(lorvane::benchmarks::allocationCount() - before), benchmark::Counter::kAvgIterations);
}

// A generator over the pass-through pack: one chunk of `words` words that never signals its end.
inline std::unique_ptr<PocketTtsSynthesizer::StreamingGenerator> passthroughGenerator(const FrameModels& models,
                                                                                      std::int64_t words) {
    using namespace PocketTtsSynthesizer;
    const std::filesystem::path folder = pocketFixtures / ("Passthrough" + std::to_string(models.layers));
    auto generator = std::make_unique<StreamingGenerator>();
    generator->constants =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(pocketFixtures / "Pack"));
    std::string text = "word";
    // With words = 30 this yields "word" followed by 29 " word", thirty words.
    for (std::int64_t i = 1; i < words; ++i) text += " word";
    generator->chunks = {{text, false}};
    generator->chunkCount = 1;
    // One loaded model serves both the conditioning and the prefill roles; its keys are discovered
    // once and copied to the prefill keys below.
    generator->condModel = generator->condPrefillModel = coreml::MLModel::load(folder / "cond_prefill.mlmodelc");
    generator->useCondPrefill = true;
    generator->condLayerKeys = PocketTtsLayerKeys::discover(
        *generator->condModel, PocketTtsLayerKeys::ModelKind::conditioning, models.layers, "cond_prefill");
    generator->condPrefillLayerKeys = generator->condLayerKeys;
    generator->stepModel = models.flow;
    generator->flowlmLayerKeys = models.flowKeys;
    generator->flowModel = models.decoder;
    generator->mimiModel = models.mimi;
    generator->mimiKeys = models.mimiKeys;
    // A fresh Mimi state and the reseeded generator below make every stream start from the same
    // state and draw the same sequence.
    generator->mimiState = loadMimiInitialState(pocketFixtures / "Pack", models.mimiKeys);
    generator->bosEmb = models.bos;
    generator->rng = SeededRNG(1);
    generator->temperature = 0.7f;
    return generator;
}

// Frames read from a stream: its prefill, then every frame as produced (a chunk of 30 words: 400 frames).
inline void streamedFrames(benchmark::State& state, std::int64_t layers) {
    const FrameModels models(layers);
    std::int64_t frameCount = 0;
    // frameCount accumulates over all iterations, and the generator, including its constants load,
    // is built inside the timed region.
    for (auto _ : state) {
        PocketTtsSynthesizer::FrameStream stream = makeStream(passthroughGenerator(models, 30));
        while (stream.next()) ++frameCount;
    }
    // With real-time timing, the total frame count over elapsed time gives frames per second of
    // wall time.
    state.SetItemsProcessed(frameCount);  // frames a second of wall time
}

}  // namespace vokaline::benchmarks
