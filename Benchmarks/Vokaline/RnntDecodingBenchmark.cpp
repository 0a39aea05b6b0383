// The end-of-utterance decoder's hot path on the scripted RNN-T models: one
// decodeWithEOU over 16 frames on the reference path (prediction then joint
// network a step) and on the fused path, each beside the same predictions run
// bare, so the difference is the decoder's own work. Heap allocations are
// counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoder.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntStepInputs.h"

#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

// Sixteen frames per call; with a token and then blank on each frame, a call makes 32 decoder
// steps.
constexpr int64_t frameCount = 16;
constexpr int64_t stepsPerCall = 2 * frameCount;  // every frame: a token, then blank

std::shared_ptr<coreml::MLModel> model(const char* folder, const char* name) {
    return coreml::MLModel::load(std::filesystem::path(folder) / (std::string(name) + ".mlmodelc"));
}

// The prediction and joint networks come from the scripted TDT fixtures, while the fused network
// comes from the streaming models folder.
std::shared_ptr<coreml::MLModel> predictionNetwork() { return model(VOKALINE_SCRIPTED_TDT_DIR, "Decoder1"); }
std::shared_ptr<coreml::MLModel> jointNetwork() { return model(VOKALINE_SCRIPTED_TDT_DIR, "Joint512"); }
std::shared_ptr<coreml::MLModel> fusedNetwork() { return model(VOKALINE_STREAMING_MODELS_DIR, "Fused512"); }

// [1, 512, 16]: frame f answers token 100 + f (slot A), then blank (slot B).
std::shared_ptr<MLMultiArray> encoderOutput() {
    // Channel 0 of frame f holds 100 + f (frame 5 holds 105) and channel 3 holds the blank id;
    // every other channel is left as the array was made.
    auto frames = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 512, frameCount}, Type::Float32);
    for (int64_t f = 0; f < frameCount; ++f) {
        frames->setValue({0, 0, f}, static_cast<double>(100 + f));
        frames->setValue({0, 3, f}, RnntDecoder::blankId);
    }
    return frames;
}

std::shared_ptr<MLMultiArray> array(std::vector<int64_t> shape, Type type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Allocations per step are the counter's rise since `allocationsBefore` over iterations × 32; with
// 10 iterations and 640 new allocations that gives 2.0. The inverted rate reports the time of one
// step.
void report(benchmark::State& state, int64_t allocationsBefore) {
    const double steps = static_cast<double>(state.iterations() * stepsPerCall);
    state.counters["allocations/step"] =
        static_cast<double>(lorvane::benchmarks::allocationCount() - allocationsBefore) / steps;
    state.counters["step"] = benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void decodeReference(benchmark::State& state) {
    RnntDecoder decoder(predictionNetwork(), jointNetwork());
    const auto frames = encoderOutput();
    // The first call is made before counting starts, so allocations made only once (the step
    // arrays) are left out of the per-step figure.
    decoder.decodeWithEOU(*frames);  // warm-up: step arrays made
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        // Resetting before each call makes every iteration decode the same 16 frames from the same
        // starting state.
        decoder.resetState();
        benchmark::DoNotOptimize(decoder.decodeWithEOU(*frames));
    }
    report(state, before);
}
BENCHMARK(decodeReference)->Unit(benchmark::kMicrosecond);

void decodeFused(benchmark::State& state) {
    RnntDecoder decoder(predictionNetwork(), jointNetwork(), fusedNetwork());
    const auto frames = encoderOutput();
    // Warm-up for the fused path, for the same reason as the reference one.
    decoder.decodeWithEOU(*frames);
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        decoder.resetState();
        benchmark::DoNotOptimize(decoder.decodeWithEOU(*frames));
    }
    report(state, before);
}
BENCHMARK(decodeFused)->Unit(benchmark::kMicrosecond);

// The predictions of decodeReference alone: the same inputs, no frame copies,
// slicing, token or state reads.
void referencePredictionsBare(benchmark::State& state) {
    const auto prediction = predictionNetwork();
    const auto joint = jointNetwork();
    RnntStepInputs inputs;
    inputs.targets = array({1, 1}, Type::Int32);
    inputs.targetLength = array({1}, Type::Int32);
    inputs.hidden = array({1, 1, 640}, Type::Float32);
    inputs.cell = array({1, 1, 640}, Type::Float32);
    // Joint inputs are an encoder step of [1, 512, 1] and a decoder output of [1, 640, 1], made
    // once and reused for every step.
    const ReusableJointInputProvider jointInputs(array({1, 512, 1}, Type::Float32), array({1, 640, 1}, Type::Float32));
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state)
        for (int64_t step = 0; step < stepsPerCall; ++step) {
            // Each of the 32 steps runs one prediction and one joint call, the pair the reference
            // path makes per step, with unchanging inputs.
            benchmark::DoNotOptimize(prediction->prediction(inputs));
            benchmark::DoNotOptimize(joint->prediction(jointInputs));
        }
    report(state, before);
}
BENCHMARK(referencePredictionsBare)->Unit(benchmark::kMicrosecond);

void fusedPredictionsBare(benchmark::State& state) {
    const auto fused = fusedNetwork();
    RnntStepInputs inputs;
    inputs.targets = array({1, 1}, Type::Int32);
    inputs.hidden = array({1, 1, 640}, Type::Float32);
    inputs.cell = array({1, 1, 640}, Type::Float32);
    inputs.encoderStep = array({1, 512, 1}, Type::Float32);
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state)
        for (int64_t step = 0; step < stepsPerCall; ++step) benchmark::DoNotOptimize(fused->prediction(inputs));
    report(state, before);
}
BENCHMARK(fusedPredictionsBare)->Unit(benchmark::kMicrosecond);

}  // namespace
