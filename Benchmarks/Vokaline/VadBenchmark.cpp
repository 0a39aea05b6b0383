// The voice activity detector's step on one thread: its own cost around the
// tests' trivial scripted model (beside that model's bare prediction), one
// 4096-sample step of the real Silero model composed for the detector, and
// the same Silero step through onnxruntime-node, run by a small node script.
// Then the published Silero file run directly (eight prepared predictions per
// chunk) beside the bundle composed from that same file, and both beside
// onnxruntime-node running the file's eight steps.
// Heap allocations are counted through AllocationCounter.h.
#include "AllocationCounter.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/Process/ChildProcess.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/VAD/SileroVadGraph.h"
#include "Vokaline/VAD/VadManager.h"

#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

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
const fs::path publishedBundle = fixtures / "SileroPublic" / std::string(ModelNames::VAD::sileroVadFile);
const fs::path publishedGraph = VAD_PUBLISHED_SILERO_GRAPH;

std::unique_ptr<VadManager> bundleDetector(const fs::path& bundle) {
    return std::make_unique<VadManager>(VadConfig::defaultConfig(), coreml::MLModel::load(bundle));
}

std::unique_ptr<VadManager> graphDetector() {
    return std::make_unique<VadManager>(VadConfig::defaultConfig(), SileroVadGraph::load(publishedGraph));
}

// The signal the node script feeds onnxruntime too.
std::vector<float> syntheticSignal(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(0.3 * std::sin(i * 0.05) * std::sin(i * 0.001));
    }
    return samples;
}

void detectorSteps(benchmark::State& state, std::unique_ptr<VadManager> made) {
    openblas_set_num_threads(1);
    VadManager& detector = *made;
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
    detectorSteps(state, bundleDetector(fixtures / "ScriptedVad.mlmodelc"));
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
    detectorSteps(state, bundleDetector(sileroBundle));
}
BENCHMARK(BM_SileroChunk)->Unit(benchmark::kMicrosecond);

// The published file run directly, and the bundle composed from it.
void BM_PublishedGraphChunk(benchmark::State& state) {
    if (!fs::exists(publishedGraph)) {
        state.SkipWithError("the Silero file is missing: run scripts/bootstrap");
        return;
    }
    detectorSteps(state, graphDetector());
}
BENCHMARK(BM_PublishedGraphChunk)->Unit(benchmark::kMicrosecond);

// The file's eight steps alone, without the detector's copies and results:
// a chunk allocates nothing once the graph has run.
void BM_PublishedGraphStepsAlone(benchmark::State& state) {
    if (!fs::exists(publishedGraph)) {
        state.SkipWithError("the Silero file is missing: run scripts/bootstrap");
        return;
    }
    openblas_set_num_threads(1);
    const auto graph = SileroVadGraph::load(publishedGraph);
    const auto signal = syntheticSignal(VadManager::chunkSize);
    std::vector<float> hidden(VadState::stateLength), cell(VadState::stateLength);
    const std::vector<float> context(VadState::contextLength);
    const auto chunk = [&] {
        const float probability = graph->runChunk(context, signal, hidden, cell);
        std::copy(graph->hiddenState().begin(), graph->hiddenState().end(), hidden.begin());
        std::copy(graph->cellState().begin(), graph->cellState().end(), cell.begin());
        return probability;
    };
    chunk();
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(chunk());
    state.counters["allocations/chunk"] = benchmark::Counter(
        static_cast<double>(lorvane::benchmarks::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PublishedGraphStepsAlone)->Unit(benchmark::kMicrosecond);

void BM_PublishedBundleChunk(benchmark::State& state) {
    if (!fs::exists(publishedBundle)) {
        state.SkipWithError("the bundle of the published file is missing: run scripts/bootstrap, then build again");
        return;
    }
    detectorSteps(state, bundleDetector(publishedBundle));
}
BENCHMARK(BM_PublishedBundleChunk)->Unit(benchmark::kMicrosecond);

// A detector's chunk timed plainly, for the ratios of the rows below.
double timedChunks(VadManager& detector, int steps) {
    openblas_set_num_threads(1);
    const auto signal = syntheticSignal(VadManager::chunkSize);
    VadState carried = VadState::initial();
    for (int i = 0; i < 50; ++i) carried = detector.processChunk(signal, carried).outputState;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) carried = detector.processChunk(signal, carried).outputState;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / steps;
}

// onnxruntime-node's seconds per chunk of `graph`, one thread; the script
// times its own chunks after a warm-up, so process start-up is left out.
// None (and the row skipped) when node, onnxruntime-node or the graph is missing.
std::optional<double> onnxRuntimeChunk(benchmark::State& state, const fs::path& graph, int steps) {
    const fs::path ort = fs::path(VAD_NODE_MODULES) / "onnxruntime-node";
    if (!fs::exists(graph) || !fs::exists(ort) || std::string(VAD_NODE_EXECUTABLE).empty()) {
        state.SkipWithError("node, onnxruntime-node or the Silero graph is missing: run scripts/bootstrap");
        return std::nullopt;
    }
    platform::ChildProcessOptions options;
    options.executable = VAD_NODE_EXECUTABLE;
    options.arguments = {VAD_NODE_SCRIPT, graph.string(), std::to_string(steps)};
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
        return std::nullopt;
    }
    return platform::parseJson(output).at("secondsPerStep").get<double>();
}

// onnxruntime-node on the same composed graph and signal, our step timed right after.
void BM_SileroChunkOnnxRuntimeNode(benchmark::State& state) {
    constexpr int steps = 2000;
    for (auto _ : state) {
        const auto theirs = onnxRuntimeChunk(state, sileroBundle / "model.onnx", steps);
        if (!theirs) return;
        state.SetIterationTime(*theirs);
        const double ours = timedChunks(*bundleDetector(sileroBundle), steps);
        state.counters["ours (us)"] = ours * 1e6;
        state.counters["ours / onnxruntime"] = ours / *theirs;
    }
}
BENCHMARK(BM_SileroChunkOnnxRuntimeNode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// onnxruntime-node on the published file's eight steps per chunk; right after
// it our detector on the file and on the bundle composed from it, in turn.
void BM_PublishedGraphChunkOnnxRuntimeNode(benchmark::State& state) {
    constexpr int steps = 2000;
    for (auto _ : state) {
        if (!fs::exists(publishedBundle)) {
            state.SkipWithError("the bundle of the published file is missing: run scripts/bootstrap");
            return;
        }
        const auto theirs = onnxRuntimeChunk(state, publishedGraph, steps);
        if (!theirs) return;
        state.SetIterationTime(*theirs);
        const double graph = timedChunks(*graphDetector(), steps);
        const double bundle = timedChunks(*bundleDetector(publishedBundle), steps);
        state.counters["graph (us)"] = graph * 1e6;
        state.counters["bundle (us)"] = bundle * 1e6;
        state.counters["graph / bundle"] = graph / bundle;
        state.counters["graph / onnxruntime"] = graph / *theirs;
    }
}
BENCHMARK(BM_PublishedGraphChunkOnnxRuntimeNode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
