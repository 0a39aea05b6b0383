/*
 * Times KokoroAneArrays' float32/float16 conversions over 10 million values from plain vectors,
 * dense arrays and row-padded arrays, beside bare bulk conversions into buffers that already
 * exist. It also times the synthesizer's own work on one piece, with the model calls taken out.
 * ramp, dense and Padded build every input before the timed loop, and reportValues turns
 * iterations into values per second.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Platform/ONNX/Float16.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"

#include <chrono>
#include <filesystem>
#include <map>

#include <benchmark/benchmark.h>

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using vokaline::KokoroAneStage;
namespace Arrays = vokaline::KokoroAneArrays;

// 10,000,000 values at rowWidth 1000 make 10,000 rows.
constexpr std::int64_t valueCount = 10'000'000;
constexpr std::int64_t rowWidth = 1000;
// The padded buffer is 10,000 × 1024 = 10,240,000 elements, 24 of them unused after each row.
constexpr std::int64_t rowPitch = 1024;  // the padded layout: each row of 1000 values 1024 apart

std::vector<float> ramp(std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    // A repeating ramp: i = 4097 gives 1 / 64 = 0.015625, and the largest value is 4095 / 64 =
    // 63.984375.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 4096) / 64.0f;
    return values;
}

// Any type other than Float16 yields a float32 array.
std::shared_ptr<MLMultiArray> dense(MLMultiArrayDataType type) {
    const std::vector<float> values = ramp(valueCount);
    return type == MLMultiArrayDataType::Float16 ? Arrays::float16Array({valueCount}, values)
                                                 : Arrays::float32Array({valueCount}, values);
}

// The same values with every row padded, over memory the benchmark keeps.
template <class Element>
struct Padded {
    // With strides {1024, 1}, element (r, c) lies at memory index r × 1024 + c, so the last row
    // ends at 9,999 × 1024 + 999, inside the buffer.
    explicit Padded(MLMultiArrayDataType type)
        : memory(static_cast<std::size_t>(valueCount / rowWidth * rowPitch)),
          array(memory.data(), {valueCount / rowWidth, rowWidth}, type, {rowPitch, 1}) {}
    // memory is declared before array so it is built first; array takes memory.data() in its
    // initializer.
    std::vector<Element> memory;
    MLMultiArray array;
};

// Items are values, so the reported rate is values converted per second.
void reportValues(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * valueCount);
}

}  // namespace

// Each iteration allocates a fresh array, so allocation and first touch are inside the timing.
static void BM_Float16ArrayFromFloats(benchmark::State& state) {
    const std::vector<float> values = ramp(valueCount);
    for (auto _ : state) benchmark::DoNotOptimize(Arrays::float16Array({valueCount}, values));
    reportValues(state);
}
BENCHMARK(BM_Float16ArrayFromFloats)->Unit(benchmark::kMillisecond);

// The bulk conversion alone, into an array that exists: the difference above is the fresh array's first touch.
static void BM_Float16ConversionIntoExistingArray(benchmark::State& state) {
    const std::vector<float> values = ramp(valueCount);
    // The target is allocated once, outside the loop, so only the conversion is timed;
    // ClobberMemory keeps its writes from being dropped.
    std::vector<std::uint16_t> target(values.size());
    for (auto _ : state) {
        onnxgraph::floatToHalf(values.data(), target.data(), values.size());
        benchmark::ClobberMemory();
    }
    reportValues(state);
}
BENCHMARK(BM_Float16ConversionIntoExistingArray)->Unit(benchmark::kMillisecond);

static void BM_Float16ArrayFromFloat32Array(benchmark::State& state) {
    const auto source = dense(MLMultiArrayDataType::Float32);
    for (auto _ : state) benchmark::DoNotOptimize(Arrays::float16Array({valueCount}, *source));
    reportValues(state);
}
BENCHMARK(BM_Float16ArrayFromFloat32Array)->Unit(benchmark::kMillisecond);

static void BM_Float32ArrayFromFloat16Array(benchmark::State& state) {
    const auto source = dense(MLMultiArrayDataType::Float16);
    for (auto _ : state) benchmark::DoNotOptimize(Arrays::float32Array({valueCount}, *source));
    reportValues(state);
}
BENCHMARK(BM_Float32ArrayFromFloat16Array)->Unit(benchmark::kMillisecond);

static void BM_Float32ConversionIntoExistingArray(benchmark::State& state) {
    const auto source = dense(MLMultiArrayDataType::Float16);
    std::vector<float> target(static_cast<std::size_t>(valueCount));
    for (auto _ : state) {
        // The source's storage is read directly as raw half bits, with no stride handling, which
        // relies on dense() building a contiguous array.
        onnxgraph::halfToFloat(static_cast<const std::uint16_t*>(source->dataPointer()), target.data(), target.size());
        benchmark::ClobberMemory();
    }
    reportValues(state);
}
BENCHMARK(BM_Float32ConversionIntoExistingArray)->Unit(benchmark::kMillisecond);

static void BM_Float16ArrayFromPaddedFloat32(benchmark::State& state) {
    const Padded<float> source(MLMultiArrayDataType::Float32);
    // The 10,000 × 1000 strided source is flattened into a {10,000,000} result, so the conversion
    // has to skip 24 padding elements after every row.
    for (auto _ : state) benchmark::DoNotOptimize(Arrays::float16Array({valueCount}, source.array));
    reportValues(state);
}
BENCHMARK(BM_Float16ArrayFromPaddedFloat32)->Unit(benchmark::kMillisecond);

static void BM_Float32ArrayFromPaddedFloat16(benchmark::State& state) {
    const Padded<std::uint16_t> source(MLMultiArrayDataType::Float16);
    for (auto _ : state) benchmark::DoNotOptimize(Arrays::float32Array({valueCount}, source.array));
    reportValues(state);
}
BENCHMARK(BM_Float32ArrayFromPaddedFloat16)->Unit(benchmark::kMillisecond);

// One 510-character piece of 2000 frames through the tests' stage set: the
// time reported is the call's own work (the whole call less the seven model
// calls); the models' time is the counter beside it.
static void BM_ChainOwnWorkFor2000Frames(benchmark::State& state) {
    // The models run on CPU only here, unlike the store benchmarks' default compute units.
    const std::filesystem::path folder = std::filesystem::path(VOKALINE_KOKORO_MODELS_DIR) / "kokoro-82m-coreml/ANE";
    std::map<KokoroAneStage, std::shared_ptr<coreml::MLModel>> models;
    for (const auto stage : vokaline::kokoro_ane_stage::allCases)
        models[stage] = coreml::MLModel::load(
            folder / vokaline::kokoro_ane_stage::bundleName(stage),
            vokaline::MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly));
    // The lookup captures models by reference; the map outlives every synthesize call because it
    // lives for the whole function.
    const vokaline::KokoroAneSynthesizer::StageLookup lookup = [&](KokoroAneStage stage) { return models.at(stage); };
    // The fixture gives id / 10 frames: 496 ids of 4 frames, 14 of 1 and the two boundaries.
    std::vector<std::int32_t> ids(512, 5);
    ids.front() = ids.back() = 0;
    // The end iterator is exclusive, so indices 1 through 496 become 40, and indices 497 through
    // 510 keep 5.
    std::fill(ids.begin() + 1, ids.begin() + 497, 40);
    const std::vector<float> style(128, 0.5f);
    double modelMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = vokaline::KokoroAneSynthesizer::synthesize(ids, style, style, 1.0f, lookup, 40);
        const double wholeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // This guards the fixture; if the frame count drifts, the reported time no longer
        // describes a 2000-frame piece.
        if (result.acousticFrames != 2000) state.SkipWithError("the piece is not 2000 frames");
        modelMs += result.timings.totalMs();
        // The manual time is in seconds: a 120 ms call whose models took 100 ms reports 0.020 s.
        state.SetIterationTime((wholeMs - result.timings.totalMs()) / 1000);
    }
    // The model time is averaged per iteration: 300 ms over 3 iterations shows 100.
    state.counters["models_ms"] = benchmark::Counter(modelMs / static_cast<double>(state.iterations()));
}
// UseManualTime reports the SetIterationTime values in place of the measured wall time.
BENCHMARK(BM_ChainOwnWorkFor2000Frames)->UseManualTime()->Unit(benchmark::kMillisecond);
