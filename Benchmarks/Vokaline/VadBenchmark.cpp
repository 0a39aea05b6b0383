// The voice activity detector's step on one thread: its own cost around the
// tests' trivial scripted model (beside that model's bare prediction), one
// 4096-sample step of the real Silero model composed for the detector, and
// the same Silero step through onnxruntime-node, run by a small node script.
// Heap allocations are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/Process/ChildProcess.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/VAD/VadManager.h"

#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
namespace fs = std::filesystem;

constexpr double chunksPerHour = 3600.0 * VadManager::sampleRate / VadManager::chunkSize;  // 14,062.5

// The OpenBLAS kernel the run used, in the report's header.
const bool openBlasNoted = [] {
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "(unset)");
    benchmark::AddCustomContext("OpenBLAS core", openblas_get_corename());
    return true;
}();

const fs::path fixtures = VOKALINE_VAD_FIXTURES_DIR;
const fs::path sileroBundle = fixtures / "Silero" / std::string(ModelNames::VAD::sileroVadFile);

// The signal the node script feeds onnxruntime too.
std::vector<float> syntheticSignal(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.3 * std::sin(i * 0.05) * std::sin(i * 0.001));
    }
    return samples;
}

void detectorSteps(benchmark::State& state, const fs::path& bundle) {
    openblas_set_num_threads(1);
    VadManager detector(VadConfig::defaultConfig(), coreml::MLModel::load(bundle));
    const auto signal = syntheticSignal(VadManager::chunkSize);
    VadState carried = VadState::initial();
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        VadResult result = detector.processChunk(signal, carried);
        carried = std::move(result.outputState);
        benchmark::DoNotOptimize(result.probability);
    }
    state.counters["allocations/chunk"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
    // Seconds one hour of audio (14,063 chunks) takes at this speed.
    state.counters["hour of audio (s)"] = benchmark::Counter(static_cast<double>(state.iterations()) / chunksPerHour,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DetectorChunkOnScriptedModel(benchmark::State& state) {
    detectorSteps(state, fixtures / "ScriptedVad.mlmodelc");
}
BENCHMARK(BM_DetectorChunkOnScriptedModel)->Unit(benchmark::kMicrosecond);

// The runtime's share of the step above: the same model's prediction on inputs filled once.
void BM_ScriptedModelPredictionAlone(benchmark::State& state) {
    auto model = coreml::MLModel::load(fixtures / "ScriptedVad.mlmodelc");
    const auto array = [](int64_t length) {
        return std::make_shared<coreml::MLMultiArray>(std::vector<int64_t>{1, length},
                                                      coreml::MLMultiArrayDataType::Float32);
    };
    const coreml::MLDictionaryFeatureProvider inputs(
        {{"audio_input", array(4160)}, {"hidden_state", array(128)}, {"cell_state", array(128)}});
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(model->prediction(inputs));
    state.counters["allocations/chunk"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScriptedModelPredictionAlone)->Unit(benchmark::kMicrosecond);

void BM_SileroChunk(benchmark::State& state) {
    if (!fs::exists(sileroBundle)) {
        state.SkipWithError("the Silero bundle is missing: run scripts/bootstrap, then build again");
        return;
    }
    detectorSteps(state, sileroBundle);
}
BENCHMARK(BM_SileroChunk)->Unit(benchmark::kMicrosecond);

// Our Silero step timed plainly, right after onnxruntime's, for their ratio.
double timedSileroSteps(int steps) {
    openblas_set_num_threads(1);
    VadManager detector(VadConfig::defaultConfig(), coreml::MLModel::load(sileroBundle));
    const auto signal = syntheticSignal(VadManager::chunkSize);
    VadState carried = VadState::initial();
    for (int i = 0; i < 50; ++i) carried = detector.processChunk(signal, carried).outputState;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) carried = detector.processChunk(signal, carried).outputState;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / steps;
}

// onnxruntime-node on the same composed graph and signal, one thread; the
// script times its own steps after a warm-up, so process start-up is left out.
void BM_SileroChunkOnnxRuntimeNode(benchmark::State& state) {
    constexpr int steps = 2000;
    const fs::path ort = fs::path(VAD_NODE_MODULES) / "onnxruntime-node";
    if (!fs::exists(sileroBundle) || !fs::exists(ort) || std::string(VAD_NODE_EXECUTABLE).empty()) {
        state.SkipWithError("node, onnxruntime-node or the Silero bundle is missing: run scripts/bootstrap");
        return;
    }
    for (auto _ : state) {
        platform::ChildProcessOptions options;
        options.executable = VAD_NODE_EXECUTABLE;
        options.arguments = {VAD_NODE_SCRIPT, (sileroBundle / "model.onnx").string(), std::to_string(steps)};
        std::map<std::string, std::string> environment;
        for (const char* name : {"PATH", "HOME", "OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"}) {
            if (const char* value = std::getenv(name)) environment[name] = value;
        }
        environment["NODE_PATH"] = VAD_NODE_MODULES;
        options.environment = environment;
        options.output = platform::ChildStream::pipe;
        auto child = platform::ChildProcess::start(options);
        const std::string output = child.readOutput();
        if (child.wait() != 0) {
            state.SkipWithError(("the node script failed: " + output).c_str());
            return;
        }
        const double theirs = platform::parseJson(output).at("secondsPerStep").get<double>();
        state.SetIterationTime(theirs);
        const double ours = timedSileroSteps(steps);
        state.counters["ours (us)"] = ours * 1e6;
        state.counters["ours / onnxruntime"] = ours / theirs;
    }
}
BENCHMARK(BM_SileroChunkOnnxRuntimeNode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
