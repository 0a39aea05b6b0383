// The offline diarizer on the published segmentation and speaker-embedding
// graphs at their full widths (random weights, made by
// Benchmarks/Vokaline/make_full_size_diarizer_graphs.py on the first run
// into the build folder): a recording of two voices taking turns goes
// through the whole pipeline (segmentation windows, filterbanks, one
// embedding per window and speaker, clustering, the timeline), beside
// onnxruntime-node running the same two graphs on the same calls.
//
// The first run of our pipeline records every graph call it makes (inputs
// and shapes, warm-ups included); a node script (GraphCallsOnnxRuntime.js)
// replays them in the same order through one session per graph. Then rounds
// alternate the two sides. Reported: both medians, their ratio (median,
// least, greatest), each side's processor time, our first run, the calls
// (segmentation batches, embedding calls and their mean frame count), the
// speakers and turns found, the largest difference between the two sides'
// outputs for the first full segmentation batch and the first speaker's
// embedding, our peak resident memory, and the load average before and after.
// Beside it, each graph alone on one input (BM_GraphCallBesideOnnxRuntime).
#include "BenchmarkFolder.h"
#include "OnnxRuntimeBeside.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "ProcessUsage.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using lorvane::benchmarks::loadAverageOne;
using lorvane::benchmarks::Pass;
using lorvane::benchmarks::processCpuSeconds;
using lorvane::benchmarks::statusMiB;

constexpr int rounds = 3;
constexpr int sampleRate = 16000;

const bool contextNoted = [] {
    lorvane::benchmarks::noteOpenBlasCoreType();
    return true;
}();

const lorvane::benchmarks::NodeRuntime node{DIARIZER_NODE_EXECUTABLE, DIARIZER_NODE_MODULES};

fs::path graphsFolder() {
    return lorvane::benchmarks::madeFixtureFolder(DIARIZER_GRAPHS_DIR, DIARIZER_GRAPHS_MAKER,
                                                  fs::path("embedding") / "model.onnx",
                                                  "the full-size diarizer graphs (about 33 MB)");
}

// `seconds` of two voices taking turns of 1.5 to 6 s, with pauses of up to
// a second between some: each voice a few harmonics of its own gliding
// pitch (about 120 Hz and 210 Hz) under a syllable-rate envelope, with noise.
std::vector<float> conversation(double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * sampleRate));
    uint32_t random = 2024;
    const auto uniform = [&random] {
        random = random * 1664525u + 1013904223u;
        return static_cast<double>(random) / 4294967296.0;
    };
    size_t at = 0;
    for (int turn = 0; at < samples.size(); ++turn) {
        const size_t pause = uniform() < 0.5 ? static_cast<size_t>(uniform() * sampleRate) : 0;
        at = std::min(samples.size(), at + pause);
        const size_t end = std::min(samples.size(), at + static_cast<size_t>((1.5 + 4.5 * uniform()) * sampleRate));
        const double base = turn % 2 == 0 ? 120.0 : 210.0;
        for (; at < end; ++at) {
            const double t = static_cast<double>(at) / sampleRate;
            const double pitch = 2 * M_PI * (base * t + 0.1 * base * std::sin(2 * M_PI * 0.7 * t) / (2 * M_PI * 0.7));
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
            samples[at] = static_cast<float>(
                0.3 * envelope * (std::sin(pitch) + 0.5 * std::sin(2 * pitch) + 0.25 * std::sin(3 * pitch)));
        }
    }
    for (float& sample : samples) sample += static_cast<float>(0.002 * (uniform() - 0.5));
    return samples;
}

// One recorded graph call: the graph, its inputs by graph value name and shape, and where their values lie.
struct RecordedInput {
    std::string name;
    std::vector<int64_t> shape;
    size_t offset = 0;  // in floats, into the recording's values
};
struct RecordedCall {
    std::string graph;
    std::vector<RecordedInput> inputs;
};

// Every call of the watched graphs in the order they started.
class CallRecording {
public:
    // Watches `model` as `graph`; `featureToGraphValue` names the graph value each input feature feeds.
    void watch(const coreml::MLModel& model, const std::string& graph, std::map<std::string, std::string> names) {
        model.observePredictions([this, graph, names](const coreml::MLFeatureProvider& input) {
            RecordedCall call{graph, {}};
            std::lock_guard lock(mutex_);
            for (const auto& [feature, graphValue] : names) {
                const auto value = input.featureValue(feature);
                const auto array = value ? value->multiArrayValue() : nullptr;
                if (!array) continue;
                const size_t offset = values_.size();
                values_.resize(offset + static_cast<size_t>(array->count()));
                coreml::copyLogicalElements(*array, values_.data() + offset);
                call.inputs.push_back({graphValue, array->shape(), offset});
            }
            calls_.push_back(std::move(call));
        });
    }

    // Records a call of `graph` with one input `name` of `shape` holding `values`.
    void add(const std::string& graph, const std::string& name, std::vector<int64_t> shape,
             const std::vector<float>& values) {
        std::lock_guard lock(mutex_);
        const size_t offset = values_.size();
        values_.insert(values_.end(), values.begin(), values.end());
        calls_.push_back({graph, {{name, std::move(shape), offset}}});
    }

    const std::vector<RecordedCall>& calls() const { return calls_; }
    const std::vector<float>& values() const { return values_; }

    // The index of the first call of `graph` whose first input's leading
    // dimension (the batch) or second (the frames) is the largest of its calls.
    size_t largestCall(const std::string& graph, size_t dimension) const {
        size_t best = 0;
        int64_t largest = -1;
        for (size_t i = 0; i < calls_.size(); ++i)
            if (calls_[i].graph == graph && calls_[i].inputs[0].shape[dimension] > largest) {
                largest = calls_[i].inputs[0].shape[dimension];
                best = i;
            }
        return best;
    }

    // Writes the values and the node script's manifest into `folder`; returns the manifest's path.
    fs::path write(const fs::path& folder, const std::map<std::string, fs::path>& graphs,
                   const std::vector<size_t>& compare) const {
        const fs::path data = folder / "inputs.f32";
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(values_.data()),
                   static_cast<std::streamsize>(values_.size() * sizeof(float)));
        nlohmann::json manifest = {{"data", data.string()}, {"compare", compare}};
        for (const auto& [name, file] : graphs) manifest["graphs"][name] = file.string();
        manifest["calls"] = nlohmann::json::array();
        for (const auto& call : calls_) {
            nlohmann::json inputs = nlohmann::json::array();
            for (const auto& input : call.inputs)
                inputs.push_back({{"name", input.name}, {"shape", input.shape}, {"offset", input.offset}});
            manifest["calls"].push_back({{"graph", call.graph}, {"inputs", inputs}});
        }
        const fs::path file = folder / "calls.json";
        std::ofstream(file) << manifest.dump();
        return file;
    }

private:
    std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::vector<float> values_;
};

// The largest difference between our output of recorded call `index` and
// the floats the node script wrote for it, or NaN when their counts differ.
double largestDifference(const coreml::MLModel& model, const std::string& feature, const std::string& output,
                         const CallRecording& recording, size_t index, const fs::path& theirs) {
    const RecordedInput& input = recording.calls()[index].inputs.front();
    auto array = std::make_shared<coreml::MLMultiArray>(input.shape, coreml::MLMultiArrayDataType::Float32);
    std::copy_n(recording.values().data() + input.offset, array->count(), static_cast<float*>(array->dataPointer()));
    const auto result =
        model.prediction(coreml::MLDictionaryFeatureProvider({{feature, coreml::MLFeatureValue(array)}}));
    const auto ours = result->featureValue(output)->multiArrayValue();
    std::vector<float> ourValues(static_cast<size_t>(ours->count()));
    coreml::copyLogicalElements(*ours, ourValues.data());
    std::ifstream in(theirs, std::ios::binary);
    std::vector<float> theirValues(ourValues.size());
    in.read(reinterpret_cast<char*>(theirValues.data()),
            static_cast<std::streamsize>(theirValues.size() * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(theirValues.size() * sizeof(float)) || in.peek() != EOF) return NAN;
    double largest = 0;
    for (size_t i = 0; i < ourValues.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(ourValues[i] - theirValues[i])));
    return largest;
}

// Arguments: the thread budget (the embeddings take it whole, the segmentation
// its share, as the program loads them; onnxruntime-node gets it for each
// call), minutes of audio.
void BM_DiarizationBesideOnnxRuntime(benchmark::State& state) {
    if (node.skips(state)) return;
    const fs::path folder = graphsFolder();
    const std::map<std::string, fs::path> graphs = {{"segmentation", folder / "segmentation" / "model.onnx"},
                                                    {"embedding", folder / "embedding" / "model.onnx"}};
    const int threads = static_cast<int>(state.range(0));
    const double audioSeconds = 60.0 * static_cast<double>(state.range(1));
    const std::vector<float> audio = conversation(audioSeconds);
    const double loadBefore = loadAverageOne();
    for (auto _ : state) {
        const double residentBefore = statusMiB("VmRSS");
        lorvane::benchmarks::resetPeakResident();
        coreml::MLModelConfiguration configuration;
        configuration.threadCount = threads;
        vokaline::OfflineDiarizerModels models;
        coreml::MLModelConfiguration segmentationShare = configuration;  // as the program loads it
        segmentationShare.threadCount = vokaline::ExportedDiarizerGraphs::segmentationThreadCount(threads);
        models.segmentationModel =
            vokaline::ExportedDiarizerGraphs::loadSegmentation(graphs.at("segmentation"), segmentationShare);
        const auto embeddingGraph =
            vokaline::ExportedDiarizerGraphs::loadEmbedding(graphs.at("embedding"), configuration);
        models.exportedEmbedding = std::make_shared<vokaline::ExportedSpeakerEmbedding>(embeddingGraph);
        vokaline::OfflineDiarizerManager manager({});
        manager.initialize(models);

        vokaline::DiarizationResult result;
        const auto ours = [&] {
            const double cpuBefore = processCpuSeconds();
            const auto started = std::chrono::steady_clock::now();
            result = manager.process(audio);
            return Pass{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                        processCpuSeconds() - cpuBefore};
        };

        CallRecording recording;
        recording.watch(*models.segmentationModel, "segmentation", {{"audio", "input_values"}});
        recording.watch(*embeddingGraph, "embedding", {{"feats", "feats"}});
        const Pass first = ours();
        models.segmentationModel->observePredictions({});
        embeddingGraph->observePredictions({});

        const lorvane::benchmarks::BenchmarkFolder scratch("lorvane-diarizer-calls");
        const size_t segmentationCall = recording.largestCall("segmentation", 0);
        const size_t embeddingCall = recording.largestCall("embedding", 1);
        const fs::path manifest = recording.write(scratch.path(), graphs, {segmentationCall, embeddingCall});
        const auto theirs = [&] {
            return lorvane::benchmarks::runNodePass(
                node, DIARIZER_NODE_SCRIPT, {manifest.string(), std::to_string(threads), scratch.path().string()});
        };
        const double oursMedian = lorvane::benchmarks::alternateRounds(state, rounds, ours, theirs);
        state.SetIterationTime(oursMedian);

        int64_t segmentationCalls = 0, embeddingCalls = 0, embeddingFrames = 0;
        for (const auto& call : recording.calls()) {
            if (call.graph == "segmentation") {
                ++segmentationCalls;
            } else {
                ++embeddingCalls;
                embeddingFrames += call.inputs.front().shape[1];
            }
        }
        std::set<std::string> speakers;
        for (const auto& segment : result.segments) speakers.insert(segment.speakerId);
        state.counters["firstS"] = first.seconds;
        state.counters["rtf"] = oursMedian / audioSeconds;
        state.counters["segmentationCalls"] = static_cast<double>(segmentationCalls);
        state.counters["embeddingCalls"] = static_cast<double>(embeddingCalls);
        state.counters["meanEmbeddingFrames"] =
            embeddingCalls > 0 ? static_cast<double>(embeddingFrames) / static_cast<double>(embeddingCalls) : 0;
        state.counters["speakers"] = static_cast<double>(speakers.size());
        state.counters["turns"] = static_cast<double>(result.segments.size());
        state.counters["segmentationDiff"] =
            largestDifference(*models.segmentationModel, "audio", "log_probs", recording, segmentationCall,
                              scratch.path() / ("call-" + std::to_string(segmentationCall) + ".f32"));
        state.counters["embeddingDiff"] =
            largestDifference(*embeddingGraph, "feats", "embs", recording, embeddingCall,
                              scratch.path() / ("call-" + std::to_string(embeddingCall) + ".f32"));
        state.counters["peakMiB"] = statusMiB("VmHWM");
        state.counters["peakAboveStartMiB"] = statusMiB("VmHWM") - residentBefore;
    }
    state.counters["loadAvgBefore"] = loadBefore;
    state.counters["loadAvgAfter"] = loadAverageOne();
}

// One graph alone, called `calls` times on one input beside onnxruntime-node
// on the same calls: the embedding of 400 filterbank frames, or the
// segmentation of one 10-second window. Arguments: the graph (0 embedding,
// 1 segmentation), the threads of its predictions. Reported as the diarizer
// benchmark reports, per call, with the largest difference between the
// outputs relative to the largest output value.
void BM_GraphCallBesideOnnxRuntime(benchmark::State& state) {
    if (node.skips(state)) return;
    const bool embedding = state.range(0) == 0;
    const int threads = static_cast<int>(state.range(1));
    const fs::path folder = graphsFolder();
    const std::string graph = embedding ? "embedding" : "segmentation";
    const std::string inputName = embedding ? "feats" : "input_values", feature = embedding ? "feats" : "audio";
    const std::string output = embedding ? "embs" : "log_probs";
    const std::vector<int64_t> shape =
        embedding ? std::vector<int64_t>{1, 400, 80} : std::vector<int64_t>{1, 1, 160000};
    std::vector<float> values = embedding ? std::vector<float>(400 * 80) : conversation(10.0);
    uint32_t random = 134;
    if (embedding)
        for (float& v : values) {
            random = random * 1664525u + 1013904223u;
            v = static_cast<float>(random) / 4294967296.0f * 4.0f - 2.0f;
        }
    const int calls = embedding ? 20 : 10;
    coreml::MLModelConfiguration configuration;
    configuration.threadCount = threads;
    const fs::path file = folder / graph / "model.onnx";
    const auto model = embedding ? vokaline::ExportedDiarizerGraphs::loadEmbedding(file, configuration)
                                 : vokaline::ExportedDiarizerGraphs::loadSegmentation(file, configuration);
    auto array = std::make_shared<coreml::MLMultiArray>(shape, coreml::MLMultiArrayDataType::Float32);
    std::copy(values.begin(), values.end(), static_cast<float*>(array->dataPointer()));
    const coreml::MLDictionaryFeatureProvider input({{feature, coreml::MLFeatureValue(array)}});
    model->prediction(input);  // warm

    CallRecording recording;
    for (int i = 0; i < calls; ++i) recording.add(graph, inputName, shape, values);
    const lorvane::benchmarks::BenchmarkFolder scratch("lorvane-diarizer-graph-call");
    const fs::path manifest = recording.write(scratch.path(), {{graph, file}}, {0});
    const double loadBefore = loadAverageOne();
    for (auto _ : state) {
        const auto ours = [&] {
            const double cpuBefore = processCpuSeconds();
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i) model->prediction(input);
            return Pass{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / calls,
                        (processCpuSeconds() - cpuBefore) / calls};
        };
        const auto theirs = [&] {
            Pass pass = lorvane::benchmarks::runNodePass(
                node, DIARIZER_NODE_SCRIPT, {manifest.string(), std::to_string(threads), scratch.path().string()});
            return Pass{pass.seconds / calls, pass.cpuSeconds / calls};
        };
        state.SetIterationTime(lorvane::benchmarks::alternateRounds(state, 5, ours, theirs));
    }
    const auto result = model->prediction(input)->featureValue(output)->multiArrayValue();
    std::vector<float> ourValues(static_cast<size_t>(result->count()));
    coreml::copyLogicalElements(*result, ourValues.data());
    double largest = 0;
    for (float v : ourValues) largest = std::max(largest, static_cast<double>(std::fabs(v)));
    state.counters["relativeDiff"] =
        largestDifference(*model, feature, output, recording, 0, scratch.path() / "call-0.f32") / largest;
    state.counters["loadAvgBefore"] = loadBefore;
    state.counters["loadAvgAfter"] = loadAverageOne();
}

}  // namespace

BENCHMARK(BM_GraphCallBesideOnnxRuntime)
    ->ArgNames({"graph", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Ten minutes on the whole machine's 8 threads and on 6 (when two cores are
// kept for something else); one minute on 6 for a quick look.
BENCHMARK(BM_DiarizationBesideOnnxRuntime)
    ->ArgNames({"threads", "minutes"})
    ->Args({8, 10})
    ->Args({6, 10})
    ->Args({6, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
