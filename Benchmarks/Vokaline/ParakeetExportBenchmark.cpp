// The recognizer export at full size, pinned to 1, 4 and 8 cores (every
// thread of the process, as taskset would start it), beside the same graph
// through onnxruntime-node (a small node script, in a process of its own
// that inherits the pinning). The windows are those the program makes of
// 60 s of audio: five of 1501 feature frames holding 1488, 1496, 1496, 1496
// and 856 frames. The export has random weights and the real widths; it is
// made by Benchmarks/Vokaline/make_parakeet_export.py on the first run and
// kept in the build folder.
//
// BM_TranscriptionOf60Seconds: the whole road as the application runs it
// (load, front end, encoder windows, decoding), with the load, the first
// words' latency (a start that transcribes the first window alone), the
// whole first transcription and a second one, beside onnxruntime-node's
// session creation and its encoder over the same windows, with the ratios.
// BM_EncoderBesideOnnxRuntime: the int8 encoder alone over the five windows,
// in rounds that alternate the two sides. BM_DecoderStepsBesideOnnxRuntime:
// the float prediction-and-joint graph one step per call, as decoding runs
// it. The first two report the peak resident
// memory of our side (also above what the process held before), the
// processor time of each side's pass (beside the wall time it shows how much
// of the machine a loaded host left the run) and the load average before and
// after.
#include "OnnxRuntimeBeside.h"
#include "PinnedProcess.h"
#include "Platform/ONNX/Graph.h"
#include "Platform/ONNX/Tensor.h"
#include "ProcessUsage.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using lorvane::benchmarks::loadAverageOne;
using lorvane::benchmarks::Pass;
using lorvane::benchmarks::processCpuSeconds;
using lorvane::benchmarks::resetPeakResident;
using lorvane::benchmarks::statusMiB;

constexpr int64_t windowFrames = 1501;  // 15 s of 10 ms feature frames, and the last one's end
constexpr std::array<int64_t, 5> windowLengths = {1488, 1496, 1496, 1496, 856};
constexpr int windows = static_cast<int>(windowLengths.size());
constexpr double audioSeconds = 60.0;
constexpr int rounds = 3;

const bool contextNoted = [] {
    lorvane::benchmarks::noteOpenBlasCoreType();
    return true;
}();

const lorvane::benchmarks::NodeRuntime node{PARAKEET_NODE_EXECUTABLE, PARAKEET_NODE_MODULES};

// The export's folder, made by the maker when missing or older than it.
fs::path exportFolder() {
    return lorvane::benchmarks::madeFixtureFolder(PARAKEET_EXPORT_DIR, PARAKEET_EXPORT_MAKER, "vocab.txt",
                                                  "the full-size export (about 730 MB)");
}

// The features of window `index`: the generator the node script fills its
// windows with too.
void fillWindow(float* values, int index) {
    double seed = index + 1;
    for (int64_t i = 0; i < 128 * windowFrames; ++i) {
        seed = std::fmod(seed * 1103515245.0 + 12345.0, 2147483648.0);
        values[i] = static_cast<float>(4.0 * (seed / 2147483648.0 - 0.5));
    }
}

// Our runtime on the encoder: the loaded graph and the windows' inputs.
class OurEncoder {
public:
    OurEncoder(const fs::path& file, size_t threads) : threads_(threads) {
        graph_ = onnxgraph::Graph::loadFile(file);
        context_ = graph_->makeContext();
        features_.resize(windows, std::vector<float>(static_cast<size_t>(128 * windowFrames)));
        for (int w = 0; w < windows; ++w) fillWindow(features_[static_cast<size_t>(w)].data(), w);
    }

    // One window; its `outputs` stay in the context until the next.
    const onnxgraph::Tensor& runWindow(int index) {
        context_->input(0).lend(onnxgraph::ElementType::Float32, {1, 128, windowFrames},
                                features_[static_cast<size_t>(index)].data());
        onnxgraph::Tensor& length = context_->input(1);
        length.resize(onnxgraph::ElementType::Int64, {1});
        *length.data<int64_t>() = windowLengths[static_cast<size_t>(index)];
        graph_->run(*context_, threads_);
        return context_->output(0);
    }

    // Seconds of one pass over all the windows, and the processor seconds
    // all of its threads spent.
    Pass timedPass() {
        const double cpuBefore = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        for (int w = 0; w < windows; ++w) benchmark::DoNotOptimize(runWindow(w).raw());
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                processCpuSeconds() - cpuBefore};
    }

private:
    size_t threads_;
    std::shared_ptr<const onnxgraph::Graph> graph_;
    std::unique_ptr<onnxgraph::Graph::Context> context_;
    std::vector<std::vector<float>> features_;
};

// onnxruntime-node on the same graph and windows: one timed pass after a
// warm-up window, in a process of its own (its load left out of the time).
lorvane::benchmarks::NodePass theirPass(const fs::path& model, int64_t threads, const fs::path& output) {
    std::string lengths;
    for (const int64_t length : windowLengths) lengths += (lengths.empty() ? "" : ",") + std::to_string(length);
    return lorvane::benchmarks::runNodePass(
        node, PARAKEET_NODE_SCRIPT,
        {model.string(), std::to_string(threads), std::to_string(windowFrames), lengths, "1", output.string()});
}

// The largest difference between our first window's outputs and the floats
// in `file`, or NaN when their counts differ.
double largestDifference(const onnxgraph::Tensor& ours, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<float> theirs(static_cast<size_t>(ours.count()));
    in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size() * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(theirs.size() * sizeof(float)) || in.peek() != EOF) return NAN;
    double largest = 0;
    for (size_t i = 0; i < theirs.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(ours.data<float>()[i] - theirs[i])));
    return largest;
}

void BM_EncoderBesideOnnxRuntime(benchmark::State& state) {
    const int64_t threads = state.range(0);
    if (node.skips(state)) return;
    const lorvane::benchmarks::PinnedProcess pinned(static_cast<int>(threads));
    const fs::path model = exportFolder() / "encoder-model.int8.onnx";
    const fs::path theirOutput = fs::temp_directory_path() / ("lorvane-encoder-" + std::to_string(::getpid()) + ".f32");
    const double loadBefore = loadAverageOne();
    for (auto _ : state) {
        const double residentBefore = statusMiB("VmRSS");
        resetPeakResident();
        const auto loadStarted = std::chrono::steady_clock::now();
        OurEncoder ours(model, static_cast<size_t>(threads));
        const double loadSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStarted).count();
        benchmark::DoNotOptimize(ours.runWindow(0).raw());  // warm-up
        lorvane::benchmarks::NodePass theirs;
        const double oursMedian = lorvane::benchmarks::alternateRounds(
            state, rounds, [&] { return ours.timedPass(); },
            [&] { return theirs = theirPass(model, threads, theirOutput); });
        state.SetIterationTime(oursMedian);
        state.counters["rtf"] = oursMedian / audioSeconds;
        state.counters["peakMiB"] = statusMiB("VmHWM");
        state.counters["peakAboveStartMiB"] = statusMiB("VmHWM") - residentBefore;
        state.counters["loadS"] = loadSeconds;
        state.counters["ortLoadS"] = theirs.loadSeconds;
        state.counters["maxDiff"] = largestDifference(ours.runWindow(0), theirOutput);
    }
    fs::remove(theirOutput);
    state.counters["loadAvgBefore"] = loadBefore;
    state.counters["loadAvgAfter"] = loadAverageOne();
}

// The prediction-and-joint graph one step per call, as greedy decoding runs
// it after every encoder frame: 780 steps (what 60 s of speech takes, nearly
// every step a token), each fed the states the one before returned, pinned
// to state.range(0) cores, in rounds that alternate with onnxruntime-node on
// the same graph and steps. Its float weights (the two LSTM layers and the
// token projection, about 51 MB) are read whole at each step.
constexpr int decoderSteps = 780;
constexpr int64_t encoderWidth = 1024, stateWidth = 640, stateLayers = 2;

class OurDecoderSteps {
public:
    OurDecoderSteps(const fs::path& file, size_t threads) : threads_(threads) {
        graph_ = onnxgraph::Graph::loadFile(file);
        context_ = graph_->makeContext();
        for (int64_t i = 0; i < encoderWidth; ++i) frame_[static_cast<size_t>(i)] = std::sin(static_cast<float>(i));
    }

    Pass timedPass() {
        const double cpuBefore = processCpuSeconds();
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < decoderSteps; ++i) step(i % 1000);
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                processCpuSeconds() - cpuBefore};
    }

    void warmUp() {
        for (int i = 0; i < 20; ++i) step(i);
    }

private:
    void step(int token) {
        context_->input(0).lend(onnxgraph::ElementType::Float32, {1, encoderWidth, 1}, frame_.data());
        onnxgraph::Tensor& target = context_->input(1);
        target.resize(onnxgraph::ElementType::Int32, {1, 1});
        *target.data<int32_t>() = token;
        onnxgraph::Tensor& length = context_->input(2);
        length.resize(onnxgraph::ElementType::Int32, {1});
        *length.data<int32_t>() = 1;
        for (size_t s = 0; s < 2; ++s) {
            onnxgraph::Tensor& state = context_->input(3 + s);
            state.resize(onnxgraph::ElementType::Float32, {stateLayers, 1, stateWidth});
            std::copy_n(states_[s].data(), states_[s].size(), state.data<float>());
        }
        graph_->run(*context_, threads_);
        for (size_t s = 0; s < 2; ++s)
            std::copy_n(context_->output(2 + s).data<float>(), states_[s].size(), states_[s].data());
    }

    size_t threads_;
    std::shared_ptr<const onnxgraph::Graph> graph_;
    std::unique_ptr<onnxgraph::Graph::Context> context_;
    std::array<float, encoderWidth> frame_{};
    std::array<std::vector<float>, 2> states_{std::vector<float>(stateLayers * stateWidth),
                                              std::vector<float>(stateLayers* stateWidth)};
};

void BM_DecoderStepsBesideOnnxRuntime(benchmark::State& state) {
    const int64_t threads = state.range(0);
    if (node.skips(state)) return;
    const lorvane::benchmarks::PinnedProcess pinned(static_cast<int>(threads));
    const fs::path model = exportFolder() / "decoder_joint-model.onnx";
    const double loadBefore = loadAverageOne();
    for (auto _ : state) {
        OurDecoderSteps ours(model, static_cast<size_t>(threads));
        ours.warmUp();
        const double oursMedian = lorvane::benchmarks::alternateRounds(
            state, rounds, [&] { return ours.timedPass(); },
            [&] {
                return lorvane::benchmarks::runNodePass(
                    node, PARAKEET_DECODER_NODE_SCRIPT,
                    {model.string(), std::to_string(threads), std::to_string(decoderSteps), "1"});
            });
        state.SetIterationTime(oursMedian);
        state.counters["msPerStep"] = 1000.0 * oursMedian / decoderSteps;
    }
    state.counters["loadAvgBefore"] = loadBefore;
    state.counters["loadAvgAfter"] = loadAverageOne();
}

// 60 s of a signal with the spectrum moving as speech's does: a few
// harmonics of a gliding pitch under a syllable-rate envelope, with noise.
std::vector<float> speechLikeSignal() {
    std::vector<float> samples(static_cast<size_t>(audioSeconds * 16000));
    uint32_t noise = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double pitch = 2 * M_PI * (120.0 * t + 15.0 * std::sin(2 * M_PI * 0.7 * t));
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
        noise = noise * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(0.2 * envelope *
                                            (std::sin(pitch) + 0.5 * std::sin(3 * pitch) + 0.25 * std::sin(7 * pitch)) +
                                        0.01 * (static_cast<double>(noise) / 4294967296.0 - 0.5));
    }
    return samples;
}

// The whole road on the export: loading it (ParakeetExportModels::load),
// then 60 s of audio through the offline recognizer's front end, encoder
// windows and greedy token-and-duration decoding, as the application
// transcribes a recording, pinned to state.range(0) cores with the model's
// default thread count and chunks at once (what the process may use), or
// with state.range(1) chunks at once when it is positive. Reported: the
// load (loadS), the first words' latency (firstWordS: a second start, from
// the load's start to the first window's 15 s transcribed), the whole first transcription (firstS, what
// a user waits for after the load) and the load with it (wholeS), a second
// transcription (the time above), the tokens, the chunks at once and the
// peak resident memory of the whole; beside onnxruntime-node's session
// creation (ortLoadS) and its encoder over the five windows (ortS), in the
// same run, and the ratios: loadRatio (loadS over ortLoadS), wholeRatio
// (wholeS over ortLoadS + ortS) and recognitionRatio (firstS over ortS).
void BM_TranscriptionOf60Seconds(benchmark::State& state) {
    if (node.skips(state)) return;
    const fs::path folder = exportFolder();
    const std::vector<float> samples = speechLikeSignal();
    const lorvane::benchmarks::PinnedProcess pinned(static_cast<int>(state.range(0)));
    const double loadBefore = loadAverageOne();
    const fs::path theirOutput = fs::temp_directory_path() / ("lorvane-road-" + std::to_string(::getpid()) + ".f32");
    // As the application loads it: the packed weights kept beside the export
    // (made by the first load of the first run, then mapped).
    vokaline::ParakeetExportModels::Options keptCopy;
    keptCopy.configuration.keepsPreparedWeights = true;
    for (auto _ : state) {
        const lorvane::benchmarks::NodePass theirs =
            theirPass(folder / "encoder-model.int8.onnx", state.range(0), theirOutput);
        const double residentBefore = statusMiB("VmRSS");
        resetPeakResident();
        const auto started = std::chrono::steady_clock::now();
        vokaline::ASRConfig config = vokaline::ASRConfig::defaultConfig();
        if (state.range(1) > 0) config.parallelChunkConcurrency = static_cast<int>(state.range(1));
        auto recognizer = vokaline::AsrManager::create(config, vokaline::ParakeetExportModels::load(folder, keptCopy));
        const auto loaded = std::chrono::steady_clock::now();
        const auto transcribe = [&] {
            vokaline::TdtDecoderState decoderState(recognizer->decoderLayerCount());
            return recognizer->transcribe(std::span<const float>(samples), decoderState);
        };
        transcribe();
        const auto first = std::chrono::steady_clock::now();
        const vokaline::ASRResult result = transcribe();
        const auto second = std::chrono::steady_clock::now();
        const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
        state.SetIterationTime(seconds(first, second));
        const double loadS = seconds(started, loaded), firstS = seconds(loaded, first);
        state.counters["loadS"] = loadS;
        state.counters["firstS"] = firstS;
        state.counters["wholeS"] = loadS + firstS;
        state.counters["rtf"] = seconds(first, second) / audioSeconds;
        state.counters["tokens"] = result.tokenTimings ? static_cast<double>(result.tokenTimings->size()) : 0.0;
        state.counters["peakMiB"] = statusMiB("VmHWM");
        state.counters["peakAboveStartMiB"] = statusMiB("VmHWM") - residentBefore;
        state.counters["chunksAtOnce"] = recognizer->parallelChunkConcurrency();
        recognizer.reset();
        // The first words: a second start that transcribes the first window's
        // 15 s alone (the wait of a user with a short recording).
        const auto secondStart = std::chrono::steady_clock::now();
        auto again = vokaline::AsrManager::create(config, vokaline::ParakeetExportModels::load(folder, keptCopy));
        vokaline::TdtDecoderState firstWindowState(again->decoderLayerCount());
        again->transcribe(std::span<const float>(samples).first(15 * 16000), firstWindowState);
        state.counters["firstWordS"] = seconds(secondStart, std::chrono::steady_clock::now());
        state.counters["ortLoadS"] = theirs.loadSeconds;
        state.counters["ortS"] = theirs.seconds;
        state.counters["loadRatio"] = loadS / theirs.loadSeconds;
        state.counters["wholeRatio"] = (loadS + firstS) / (theirs.loadSeconds + theirs.seconds);
        state.counters["recognitionRatio"] = firstS / theirs.seconds;
    }
    fs::remove(theirOutput);
    state.counters["loadAvgBefore"] = loadBefore;
    state.counters["loadAvgAfter"] = loadAverageOne();
}

}  // namespace

BENCHMARK(BM_TranscriptionOf60Seconds)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EncoderBesideOnnxRuntime)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_DecoderStepsBesideOnnxRuntime)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
