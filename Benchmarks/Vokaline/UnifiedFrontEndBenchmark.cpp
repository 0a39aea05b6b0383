// The unified model's front end and decoder: the features of a full 15 s
// window (1501 frames) beside the log-mel engine alone on the same window, and
// one decode call over 13 frames on the scripted transducer models beside the
// same predictions run bare. Heap allocations are counted through
// AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"
#include "TwoSines.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
using coreml::MLMultiArray;
using Type = coreml::MLMultiArrayDataType;

// 240,000 samples are 15 s at 16 kHz; 13 frames for the decode; 1024 is the blank id written
// below.
constexpr int64_t kWindow = 240000;
constexpr int64_t kFrames = 13;
constexpr int kBlank = 1024;

std::vector<float> window() { return vokaline::benchmarks::twoSines(kWindow); }

// Divides a total by iterations × calls: 2600 allocations over 100 iterations of 26 calls give
// 1.0.
double perCall(benchmark::State& state, int64_t value, int64_t calls) {
    return static_cast<double>(value) / static_cast<double>(state.iterations() * calls);
}

std::shared_ptr<coreml::MLModel> model(const char* name) {
    return coreml::MLModel::load(std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / (std::string(name) + ".mlmodelc"));
}

// 13 frames of [1, 1024, 13]: a token (then blank) on every other frame.
std::shared_ptr<MLMultiArray> encoderOutput() {
    // A plain array, not an aligned one.
    auto frames = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1024, kFrames}, Type::Float32);
    for (int64_t t = 0; t < kFrames; ++t) {
        // Odd frames get 100 + t and even ones the blank: frames 1, 3, 5, 7, 9 and 11 give six
        // tokens.
        const float token = t % 2 == 1 ? static_cast<float>(100 + t) : static_cast<float>(kBlank);
        frames->setValue({0, 0, t}, token);
        frames->setValue({0, 1, t}, 0.9);
        // Slot 3 holds the blank with 0.9 on every frame.
        frames->setValue({0, 3, t}, kBlank);
        frames->setValue({0, 4, t}, 0.9);
    }
    return frames;
}

}  // namespace

static void BM_UnifiedFeaturesOfflineWindow(benchmark::State& state) {
    const auto samples = window();
    // Built once; only its feature calls are timed.
    UnifiedMelExtractor extractor = UnifiedMelExtractor::offline(128);
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        // The features of the whole window, with its full length as the valid length.
        auto features = extractor.features(samples, kWindow);
        benchmark::DoNotOptimize(features.mel->dataPointer());
    }
    state.counters["allocations/window"] = perCall(state, lorvane::benchmarks::allocationCount() - before, 1);
}
BENCHMARK(BM_UnifiedFeaturesOfflineWindow)->Unit(benchmark::kMillisecond);

// The engine alone over the same window, for comparison.
static void BM_EngineFlatTransposedOfflineWindow(benchmark::State& state) {
    const auto samples = window();
    AudioMelSpectrogram engine;
    for (auto _ : state) {
        // Center padding and 1501 frames, the same window size as the extractor's features.
        auto result = engine.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, 1501);
        benchmark::DoNotOptimize(result.mel.data());
    }
}
BENCHMARK(BM_EngineFlatTransposedOfflineWindow)->Unit(benchmark::kMillisecond);

// Six tokens over 13 frames: 7 prediction steps and 19 joint steps a call.
static void BM_UnifiedDecodeThirteenFrames(benchmark::State& state) {
    // Models and decoder are built once, outside the loop.
    UnifiedRnntDecoder decoder(model("Decoder2"), model("Joint1024"), UnifiedConfig::latency2080ms());
    const auto frames = encoderOutput();
    size_t emitted = 0;
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        // Reset on every iteration, so each decode starts from the same state.
        decoder.reset();
        emitted = decoder.decode(*frames, {0, kFrames}, 0).size();
    }
    state.counters["tokens"] = static_cast<double>(emitted);
    // 26 model calls per decode: 7 prediction steps and 19 joint steps.
    state.counters["allocations/modelCall"] = perCall(state, lorvane::benchmarks::allocationCount() - before, 7 + 19);
}
BENCHMARK(BM_UnifiedDecodeThirteenFrames)->Unit(benchmark::kMicrosecond);

// The same 7 prediction and 19 joint steps with inputs built once and nothing read.
static void BM_UnifiedBarePredictions(benchmark::State& state) {
    const auto decoder = model("Decoder2");
    const auto joint = model("Joint1024");
    // Passed as both state inputs of the prediction network.
    const auto state0 = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 640}, Type::Float32);
    const auto targets = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, Type::Int32);
    const auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, Type::Int32);
    const auto encoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1024, 1}, Type::Float32);
    const UnifiedDecoderFeatureProvider decoderInputs(targets, length, state0, state0);
    // Made once from a real prediction, so the joint input has the prediction network's output
    // shape.
    const auto decoderStep = decoder->prediction(decoderInputs)->featureValue("decoder")->multiArrayValue();
    const UnifiedJointDecisionFeatureProvider jointInputs(encoderStep, decoderStep);
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        // The same 7 + 19 calls as one decode, with nothing built or read between them.
        for (int i = 0; i < 7; ++i) benchmark::DoNotOptimize(decoder->prediction(decoderInputs));
        for (int i = 0; i < 19; ++i) benchmark::DoNotOptimize(joint->prediction(jointInputs));
    }
    state.counters["allocations/modelCall"] = perCall(state, lorvane::benchmarks::allocationCount() - before, 7 + 19);
}
BENCHMARK(BM_UnifiedBarePredictions)->Unit(benchmark::kMicrosecond);
