// The decoding hot path on the scripted transducer models: one joint step, one
// 188-frame window, and the array cache's get/return of a window buffer.
// Heap allocations are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/MLArrayCache.h"

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

// Loads a scripted model by name from the tests' compiled model directory.
std::shared_ptr<coreml::MLModel> model(const char* name) {
    return coreml::MLModel::load(std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / (std::string(name) + ".mlmodelc"));
}

std::shared_ptr<MLMultiArray> aligned(std::vector<int64_t> shape, Type type) {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

// 188 frames of [1, 1024, T]: blank everywhere, or a token (duration class 1) on every third frame up to 60.
std::shared_ptr<MLMultiArray> window(int tokens) {
    // Encoder output of 1024 channels by 188 frames.
    auto frames = aligned({1, 1024, 188}, Type::Float32);
    for (int64_t f = 0; f < 188; ++f) {
        // Every third frame starting at 1 while f / 3 < tokens: with 60 tokens that is frames 1,
        // 4, …, 178 (178 / 3 = 59), and none with 0.
        const bool token = f % 3 == 1 && f / 3 < tokens;
        // A token frame's id is 100 + f, so frame 4 carries 104.
        const float id = token ? static_cast<float>(100 + f) : 8192.0f;
        // Slots 0 and 3 each get the id, 0.9 and 1 in three consecutive channels: 0 to 2 and 3 to
        // 5.
        for (int64_t slot : {0, 3}) {
            frames->setValue({0, slot, f}, id);
            frames->setValue({0, slot + 1, f}, 0.9);
            frames->setValue({0, slot + 2, f}, 1);
        }
    }
    return frames;
}

void jointStep(benchmark::State& state) {
    const auto joint = model("Joint1024");
    const auto frames = window(0);
    const EncoderFrameView view(frames, 188, 1024);
    const auto encoderStep = aligned({1, 1024, 1}, Type::Float32);
    const auto decoderStep = aligned({1, 640, 1}, Type::Float32);
    // Wraps the two step buffers once, so no input provider is built per step.
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    // The three output arrays are made once and reused by every step.
    const auto token = aligned({1, 1, 1}, Type::Int32);
    const auto probability = aligned({1, 1, 1}, Type::Float32);
    const auto duration = aligned({1, 1, 1}, Type::Int32);
    TdtModelInference inference;
    int64_t frame = 0;
    // Read once before the loop, so the counter below is averaged over all iterations.
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        auto decision = inference.runJointPrepared(
            view, frame, *decoderStep, *joint, *encoderStep, static_cast<float*>(encoderStep->dataPointer()),
            encoderStep->strides()[1], provider, token, probability, duration, false);
        benchmark::DoNotOptimize(decision);
        // Cycles through the window: after frame 187 it goes back to 0.
        frame = (frame + 1) % 188;
    }
    state.counters["allocations/step"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(jointStep);

// The runtime's share of a step: the same prediction without the frame copy and reads.
void jointPredictionOnly(benchmark::State& state) {
    const auto joint = model("Joint1024");
    const auto encoderStep = aligned({1, 1024, 1}, Type::Float32);
    const auto decoderStep = aligned({1, 640, 1}, Type::Float32);
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    coreml::MLPredictionOptions options;
    // Preset output arrays for the three outputs, the same ones on every prediction.
    options.outputBackings = {{"token_id", aligned({1, 1, 1}, Type::Int32)},
                              {"token_prob", aligned({1, 1, 1}, Type::Float32)},
                              {"duration", aligned({1, 1, 1}, Type::Int32)}};
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(joint->prediction(provider, options));
    state.counters["allocations/step"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(jointPredictionOnly);

void decodeWindow(benchmark::State& state) {
    const auto joint = model("Joint1024");
    const auto decoder = model("Decoder2");
    const int tokens = static_cast<int>(state.range(0));
    // One full 188-frame window that is not the last chunk.
    TdtWindow input;
    input.encoderOutput = window(tokens);
    input.encoderSequenceLength = 188;
    input.actualAudioFrames = 188;
    input.isLastChunk = false;
    TdtDecoderV3 decoding(AppLogger("TDT"), ASRConfig());
    TdtDecoderState decoderState(2);
    size_t emitted = 0;
    for (auto _ : state) {
        // Reset at the start of each iteration, so every decode begins from the same state.
        decoderState.reset();
        const auto hypothesis = decoding.decodeWithTimings(input, *decoder, *joint, decoderState);
        // The count from the last iteration.
        emitted = hypothesis.ySequence.size();
    }
    state.counters["tokens"] = static_cast<double>(emitted);
    // The scripted prediction network adds 1 to its hidden state per run.
    state.counters["predictorRuns"] = decoderState.hiddenState->value(int64_t{0});
}
// A blank window and one with 60 tokens.
BENCHMARK(decodeWindow)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

void arrayCacheGetReturn(benchmark::State& state) {
    MLArrayCache cache;
    // 240,000 Float32 values, one window buffer.
    const std::vector<int64_t> shape = {1, 240000};
    // Prewarmed with this shape and type, so the loop gets and returns an array the cache already
    // holds.
    cache.prewarm({{shape, Type::Float32}});
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        auto array = cache.getArray(shape, Type::Float32);
        benchmark::DoNotOptimize(array->dataPointer());
        cache.returnArray(array);
    }
    state.counters["allocations/cycle"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(arrayCacheGetReturn)->Unit(benchmark::kMicrosecond);

}  // namespace
