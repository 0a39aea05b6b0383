// The multilingual Nemotron recognizer's chunk pipeline on the tests'
// scripted ArgmaxBatched variant (arg-max fused decoding): chunks of blank
// frames through process(), one a call or three a call with the next chunk
// prepared on the task pool (or not, with VOKALINE_DISABLE_TRIPLE_STAGE),
// beside the same predictions run bare (preprocessor, encoder and one
// decoding step a frame), so the difference is the recognizer's own work.
#include "AllocationCounter.h"
#include "FilledArray.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using coreml::MLMultiArray;
using vokaline::StreamingNemotronMultilingualAsrManager;
using vokaline::benchmarks::filledArray;
using Type = coreml::MLMultiArrayDataType;

// The ArgmaxBatched variant's folder; the recognizer and the bare predictions both load from it,
// so their times compare.
const std::filesystem::path folder =
    std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "NemotronMultilingual" / "Variants" / "ArgmaxBatched";
// Samples in one chunk: process() gets this many zeros per chunk, and the bare preprocessor input
// has the same length.
constexpr int64_t chunkSamples = 17920;
// Encoder frames per chunk; the bare run makes one arg-max prediction for each of them.
constexpr int64_t frames = 14;

void multilingualChunks(benchmark::State& state) {
    // Chunks handed to one process() call; the registrations use 1 or 3.
    const int64_t perCall = state.range(0);
    const bool prefetch = state.range(1) != 0;
    // The variable is changed before the recognizer is built and loaded: prefetch on removes it,
    // prefetch off sets it (overwriting any value); the speculative switch below is always
    // removed.
    if (prefetch)
        ::unsetenv("VOKALINE_DISABLE_TRIPLE_STAGE");
    else
        ::setenv("VOKALINE_DISABLE_TRIPLE_STAGE", "", 1);
    ::unsetenv("VOKALINE_ENABLE_SMART_SPECULATIVE");
    // One recognizer per run, reused across iterations, so its streaming state carries from one
    // process() call to the next.
    StreamingNemotronMultilingualAsrManager recognizer;
    recognizer.loadModels(folder);
    // All zeros, so every frame decodes blank; with three per call it holds 3 × 17920 = 53760
    // samples.
    const std::vector<float> audio(static_cast<size_t>(chunkSamples * perCall), 0.0f);
    // An untimed first call outside the loop, so its allocations stay out of the counter.
    recognizer.process(audio);  // settles the runtime's buffers
    int64_t allocations = 0;
    for (auto _ : state) {
        const int64_t before = lorvane::benchmarks::allocationCount();
        recognizer.process(audio);
        allocations += lorvane::benchmarks::allocationCount() - before;
    }
    ::unsetenv("VOKALINE_DISABLE_TRIPLE_STAGE");
    // Per chunk, not per call: for example, 600 allocations over 100 iterations of 3 chunks give
    // 2.
    state.counters["allocations/chunk"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * perCall);
    // Items are chunks, so the reported rate is chunks per second for every chunksPerCall.
    state.SetItemsProcessed(state.iterations() * perCall);
}
// Prefetch is measured only with three chunks per call.
BENCHMARK(multilingualChunks)
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({3, 1})
    ->ArgNames({"chunksPerCall", "prefetch"})
    ->Unit(benchmark::kMicrosecond);

// The same three models loaded directly, with fixed inputs built once, outside the loop.
void multilingualChunkPredictionsBare(benchmark::State& state) {
    const auto preprocessor = coreml::MLModel::load(folder / "preprocessor.mlmodelc");
    const auto encoder = coreml::MLModel::load(folder / "encoder.mlmodelc");
    const auto argmax = coreml::MLModel::load(folder / "decoder_joint_argmax.mlmodelc");
    const coreml::MLDictionaryFeatureProvider preprocessorInputs(
        {{"audio", filledArray({1, chunkSamples}, Type::Float32, 0)},
         {"audio_length", filledArray({1}, Type::Int32, chunkSamples)}});
    // 121 mel frames, the length of a 112-frame chunk spliced behind a 9-frame cache.
    const coreml::MLDictionaryFeatureProvider encoderInputs(
        {{"mel", filledArray({1, 128, 121}, Type::Float32, 0)},
         {"mel_length", filledArray({1}, Type::Int32, 121)},
         {"cache_channel", filledArray({1, 2, 3, 4}, Type::Float32, 0)},
         {"cache_time", filledArray({1, 2, 4, 2}, Type::Float32, 0)},
         {"cache_len", filledArray({1}, Type::Int32, 1)},
         {"prompt_id", filledArray({1}, Type::Int32, 101)}});
    // Reused for every step, with zero states; no state is fed back, unlike in the recognizer.
    const coreml::MLDictionaryFeatureProvider stepInputs({{"token", filledArray({1, 1}, Type::Int32, 40)},
                                                          {"token_length", filledArray({1}, Type::Int32, 1)},
                                                          {"h_in", filledArray({2, 1, 640}, Type::Float32, 0)},
                                                          {"c_in", filledArray({2, 1, 640}, Type::Float32, 0)},
                                                          {"encoder", filledArray({1, 16, 1}, Type::Float32, 0)}});
    // One iteration is one chunk: preprocessor, encoder, then 14 single steps, as blank frames
    // take.
    for (auto _ : state) {
        benchmark::DoNotOptimize(preprocessor->prediction(preprocessorInputs));
        benchmark::DoNotOptimize(encoder->prediction(encoderInputs));
        for (int64_t frame = 0; frame < frames; ++frame) benchmark::DoNotOptimize(argmax->prediction(stepInputs));
    }
    // One item per iteration, to match the recognizer run with one chunk per call.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(multilingualChunkPredictionsBare)->Unit(benchmark::kMicrosecond);

}  // namespace
