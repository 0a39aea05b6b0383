// Speed of what stateful and multifunction speech models lean on: a
// prediction with twelve 1 MiB Float16 caches passed through (and with one
// row written per cache), 24 large inputs passed through against copying
// the outputs' bytes once, an asynchronous prediction waited on at once
// against the blocking form, a flexible input alternating two sizes, and
// compiling a package against loading the same graph, and loading both
// functions of a two-function folder, with a weight they share held once or
// twice. One thread per model.
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/ONNX/WeightShare.h"
#include "TestPaths.h"

#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

using namespace coreml;

namespace {

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(LORVANE_CORE_ML_FIXTURES) / name;
}

MLModelConfiguration oneThread() {
    MLModelConfiguration configuration;
    configuration.threadCount = 1;
    return configuration;
}

std::shared_ptr<MLMultiArray> filled(std::vector<int64_t> shape, float value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
    auto* data = static_cast<float*>(array->dataPointer());
    std::fill(data, data + array->count(), value);
    return array;
}

// Arg 0: the caches passed through; 1: one row written per cache.
void BM_StatefulCaches(benchmark::State& state) {
    const auto model =
        MLModel::load(fixture(state.range(0) ? "PocketCachesScatter.mlmodelc" : "PocketCaches.mlmodelc"), oneThread());
    const auto caches = model->makeState();
    MLDictionaryFeatureProvider input({{"position", MLFeatureValue(filled({1}, 3))}});
    model->prediction(input, *caches);
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(input, *caches));
}

void BM_PassThrough24(benchmark::State& state) {
    const auto model = MLModel::load(fixture("PassThrough24.mlmodelc"), oneThread());
    std::map<std::string, MLFeatureValue> inputs;
    for (int i = 0; i < 24; ++i)
        inputs.emplace("in" + std::to_string(i), MLFeatureValue(filled({2, 1, 512, 16, 64}, float(i))));
    MLDictionaryFeatureProvider input(std::move(inputs));
    model->prediction(input);  // the results' arrays are made once
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(input));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 24 * (4 << 20));
}

// The floor for the pass-through: every output byte copied once.
void BM_CopyOutputBytesOnce(benchmark::State& state) {
    std::vector<std::vector<float>> from(24, std::vector<float>(1 << 20, 1.0f)), to(24, std::vector<float>(1 << 20));
    for (auto _ : state)
        for (size_t i = 0; i < 24; ++i) {
            std::memcpy(to[i].data(), from[i].data(), from[i].size() * sizeof(float));
            benchmark::DoNotOptimize(to[i].data());
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 24 * (4 << 20));
}

// Arg 0: the blocking form; 1: the asynchronous form waited on at once.
void BM_TinyPrediction(benchmark::State& state) {
    const auto model = MLModel::load(fixture("Scale.mlmodelc"), oneThread());
    auto input = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"x", MLFeatureValue(filled({1, 640, 1}, 0.5f))}});
    for (auto _ : state)
        benchmark::DoNotOptimize(state.range(0) ? model->predictionAsync(input).get() : model->prediction(*input));
}

void BM_FlexiblePreprocessorAlternating(benchmark::State& state) {
    const auto model = MLModel::load(fixture("FlexiblePreprocessor.mlmodelc"), oneThread());
    MLDictionaryFeatureProvider shorter({{"audio", MLFeatureValue(filled({1, 16000}, 0.25f))}});
    MLDictionaryFeatureProvider longer({{"audio", MLFeatureValue(filled({1, 17920}, 0.25f))}});
    model->prediction(shorter);
    model->prediction(longer);
    bool flip = false;
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction((flip = !flip) ? shorter : longer));
}

// The 92 MiB conformer block as a package (its graph, no header).
const std::filesystem::path& blockPackage() {
    static const std::filesystem::path package = [] {
        auto folder = std::filesystem::temp_directory_path() / ("lorvane-bench-" + std::to_string(::getpid())) /
                      "Block.mlpackage";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(fixture("ConformerBlock.mlmodelc") / graphFileName, folder / graphFileName,
                                   std::filesystem::copy_options::overwrite_existing);
        return folder;
    }();
    return package;
}

// Both functions of the two-function fixture loaded side by side; the
// counter is the process's peak resident memory.
void BM_LoadBothFunctions(benchmark::State& state) {
    for (auto _ : state) {
        MLModelConfiguration prefill, generate;
        prefill.functionName = "prefill";
        generate.functionName = "generate";
        auto first = MLModel::load(fixture("PocketState.mlmodelc"), prefill);
        auto second = MLModel::load(fixture("PocketState.mlmodelc"), generate);
        benchmark::DoNotOptimize(second->makeState());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident memory of this process, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The two functions of a folder that name the same 64 MiB weight, loaded side
// by side: arg 1 from the one folder (the weight held once), arg 0 each from
// a copy of its own (twice, as separate folders hold it). Counters: what the
// process's resident memory and the runtime's packed weights grew by while
// both are loaded.
void BM_LoadSharingFunctions(benchmark::State& state) {
    const auto folder = fixture("SharedWeights.mlmodelc");
    const auto copy = std::filesystem::temp_directory_path() / ("lorvane-bench-" + std::to_string(::getpid())) /
                      "SharedWeights.mlmodelc";
    if (!state.range(0)) {
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy(
            folder, copy, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    double resident = 0, packed = 0;
    for (auto _ : state) {
        MLModelConfiguration plus, minus;
        plus.functionName = "plus";
        minus.functionName = "minus";
        const double residentBefore = residentMiB();
        const auto packedBefore = onnxgraph::packedWeightBytes();
        auto first = MLModel::load(folder, plus);
        auto second = MLModel::load(state.range(0) ? folder : copy, minus);
        resident = residentMiB() - residentBefore;
        packed = static_cast<double>(onnxgraph::packedWeightBytes() - packedBefore) / (1 << 20);
    }
    state.counters["residentMiB"] = resident;
    state.counters["packedMiB"] = packed;
    if (!state.range(0)) std::filesystem::remove_all(copy.parent_path());
}

void BM_LoadBlock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MLModel::load(fixture("ConformerBlock.mlmodelc")));
}

void BM_CompileBlockPackage(benchmark::State& state) {
    for (auto _ : state) {
        const auto compiled = MLModel::compileModel(blockPackage());
        state.PauseTiming();
        std::filesystem::remove_all(compiled.parent_path());
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_StatefulCaches)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PassThrough24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOutputBytesOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyPrediction)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlexiblePreprocessorAlternating)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadBothFunctions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadSharingFunctions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileBlockPackage)->Unit(benchmark::kMillisecond);
