// The LS-EEND hot paths: the feature provider over a minute of audio, one
// streaming chunk through the provider and the tests' fixture model (with its
// heap allocations counted through AllocationCounter.h), and a ten-minute
// stream through the diarizer.
#include "AllocationCounter.h"
#include "TestPaths.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDFeatureProvider.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

// The OpenBLAS kernel choice of the run, in the report's header.
const bool openBlasNoted = [] {
    const char* coreType = std::getenv("OPENBLAS_CORETYPE");
    benchmark::AddCustomContext("OPENBLAS_CORETYPE", coreType ? coreType : "(unset)");
    return true;
}();

constexpr int sampleRate = 16000;
constexpr size_t samplesPerChunk = 6400;  // hop 160 × subsampling 4 × 10 frames

std::shared_ptr<LSEENDModel> fixtureModel() {
    return LSEENDModel::load(std::filesystem::path(VOKALINE_LSEEND_FIXTURES_DIR) / "snake.mlmodelc");
}

// A signal whose spectrum moves, so no band sits on the log floor.
std::vector<float> audio(size_t count) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / sampleRate;
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t) * (1 + std::sin(0.7 * t)) +
                           0.2 * std::sin(2 * std::numbers::pi * (1500 + 300 * std::sin(0.2 * t)) * t));
    }
    return samples;
}

// The fixture's geometry with another number of mel bands.
LSEENDMetadata metadataWithBands(int64_t nMels) {
    LSEENDMetadata metadata = fixtureModel()->metadata();
    metadata.nMels = nMels;
    return metadata;
}

void reportAllocations(benchmark::State& state, int64_t before, int64_t perIteration = 1) {
    state.counters["allocations/chunk"] =
        benchmark::Counter(static_cast<double>(lorvane::benchmarks::allocationCount() - before) /
                           static_cast<double>(state.iterations() * perIteration));
}

}  // namespace

// Features (resampling skipped, framing, log-mel, running mean, queueing) for
// a minute of 16 kHz audio with nFFT 512.
static void BM_LSEENDFeaturesOneMinute(benchmark::State& state) {
    LSEENDFeatureProvider provider(metadataWithBands(state.range(0)));
    const auto minute = audio(60 * sampleRate);
    for (auto _ : state) {
        provider.enqueueAudio(minute, std::nullopt, true);
        benchmark::DoNotOptimize(provider.readyChunks());
        state.PauseTiming();
        provider.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LSEENDFeaturesOneMinute)->Arg(24)->Arg(80)->Arg(128)->Unit(benchmark::kMillisecond);

// One streaming chunk: its audio queued with eager features and the chunk
// loaded into the input.
static void BM_LSEENDProviderChunk(benchmark::State& state) {
    const auto model = fixtureModel();
    LSEENDFeatureProvider provider(model->metadata());
    const auto chunk = audio(samplesPerChunk);
    for (int i = 0; i < 8; ++i) {
        provider.enqueueAudio(chunk, std::nullopt, true);
        while (provider.emitNextChunk()) {}
    }
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        provider.enqueueAudio(chunk, std::nullopt, true);
        auto input = provider.emitNextChunk();
        benchmark::DoNotOptimize(input.get());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LSEENDProviderChunk)->Unit(benchmark::kMicrosecond);

// One model call on a loaded input: the state advances in place and only the
// returned probabilities are new.
static void BM_LSEENDModelPredict(benchmark::State& state) {
    const auto model = fixtureModel();
    LSEENDFeatureProvider provider(model->metadata());
    provider.enqueueAudio(audio(4 * samplesPerChunk), std::nullopt, true);
    const auto input = provider.emitNextChunk();
    input->warmupFrames = 0;
    for (int i = 0; i < 8; ++i) model->predict(*input);
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) {
        auto probabilities = model->predict(*input);
        benchmark::DoNotOptimize(probabilities.data());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LSEENDModelPredict)->Unit(benchmark::kMicrosecond);

// The runtime's part of that call alone, with the same input and backings.
static void BM_LSEENDRuntimePrediction(benchmark::State& state) {
    const auto model = fixtureModel();
    LSEENDFeatureProvider provider(model->metadata());
    provider.enqueueAudio(audio(4 * samplesPerChunk), std::nullopt, true);
    const auto input = provider.emitNextChunk();
    for (int i = 0; i < 8; ++i) model->model()->prediction(*input, input->predictionOptions());
    const int64_t before = lorvane::benchmarks::allocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(model->model()->prediction(*input, input->predictionOptions()).get());
    reportAllocations(state, before);
}
BENCHMARK(BM_LSEENDRuntimePrediction)->Unit(benchmark::kMicrosecond);

// Ten minutes of audio through the diarizer in half-second pieces, each
// processed at once: one timeline call per processing call.
static void BM_LSEENDTenMinuteStream(benchmark::State& state) {
    const auto diarizer = std::make_shared<LSEENDDiarizer>(fixtureModel(), std::nullopt);
    const auto tenMinutes = audio(600 * sampleRate);
    const size_t piece = sampleRate / 2;
    int64_t calls = 0;
    for (auto _ : state) {
        diarizer->reset();
        for (size_t start = 0; start < tenMinutes.size(); start += piece) {
            auto update = diarizer->process(std::span(tenMinutes).subspan(start, piece), std::nullopt);
            if (update) ++calls;
        }
        benchmark::DoNotOptimize(diarizer->finalizeSession());
    }
    state.counters["frames"] = double(diarizer->numFramesProcessed());
    state.counters["timelineCalls"] = double(calls) / double(state.iterations());
}
BENCHMARK(BM_LSEENDTenMinuteStream)->Unit(benchmark::kMillisecond);
