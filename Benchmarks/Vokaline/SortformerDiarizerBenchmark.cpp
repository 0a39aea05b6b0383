// The Sortformer diarizer's streaming path: the work around the model for one
// 0.48 s chunk (no-op model), the live mel frames of 0.5 s fed in 0.1 s
// pieces, and a 10-minute stream in 0.1 s pieces through the tests' model.
#include "TestPaths.h"
#include "Vokaline/Diarizer/Sortformer/SortformerDiarizer.h"
#include "Vokaline/Diarizer/Sortformer/SortformerMelStream.h"

#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

// The fixture directory comes from a build-time macro, and every model bundle below is loaded
// relative to it.
const std::filesystem::path fixtures = VOKALINE_SORTFORMER_FIXTURES_DIR;

// Two tones taking turns every second, with a quiet gap between them.
std::vector<float> conversation(size_t samples) {
    // For each sample i, second = i / 16000 picks the tone: 374 Hz in even seconds and 1055 Hz in
    // odd ones. The last 1600 samples of each second (i % 16000 >= 14400) are silent. For example,
    // i = 20000 lies in second 1 at offset 4000, so it carries the 1055 Hz tone at amplitude 0.5.
    std::vector<float> audio(samples);
    for (size_t i = 0; i < samples; ++i) {
        const size_t second = i / 16000;
        const double frequency = second % 2 == 0 ? 374.0 : 1055.0;
        audio[i] =
            i % 16000 < 14400 ? 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * double(i) / 16000)) : 0.0f;
    }
    return audio;
}

// Pairs the default preset with the named bundle loaded from the fixture directory.
SortformerModels modelsFrom(const char* bundle) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    return SortformerModels(config, coreml::MLModel::load(fixtures / bundle), 0);
}

}  // namespace

static void BM_SortformerStreamingChunkOverhead(benchmark::State& state) {
    // The timeline keeps a bounded window, as a long-running stream would.
    DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault();
    timelineConfig.maxStoredFrames = 1000;
    SortformerDiarizer diarizer(SortformerConfig::defaultPreset(), timelineConfig);
    diarizer.initialize(modelsFrom("variants/noop.mlmodelc"));
    const auto audio = conversation(16000 * 60);
    // Primes the diarizer with 16736 - 7680 = 9056 samples, so that every later 7680-sample call
    // (0.48 s) is expected to complete a chunk. An empty update stops the benchmark with "no
    // chunk".
    diarizer.addAudio(std::span(audio).first(16736 - 7680));
    size_t at = 16736 - 7680;
    for (auto _ : state) {
        // Wraps back to the start of the 60 s of audio when the next slice would pass its end (at
        // + 7680 > 960000).
        if (at + 7680 > audio.size()) at = 0;
        auto update = diarizer.process(std::span(audio).subspan(at, 7680), std::nullopt);
        at += 7680;
        if (!update) state.SkipWithError("no chunk");
    }
}
BENCHMARK(BM_SortformerStreamingChunkOverhead)->Unit(benchmark::kMicrosecond);

static void BM_SortformerLiveMelFrames(benchmark::State& state) {
    SortformerMelStream stream(SortformerConfig::defaultPreset());
    const auto audio = conversation(8000);
    std::vector<float> frames;
    // Reserves room for 60 frames of 128 values. Clearing keeps that capacity, so refills in the
    // loop can reuse the storage.
    frames.reserve(60 * 128);
    for (auto _ : state) {
        frames.clear();
        // 8000 samples in steps of 1600 give five appends, at offsets 0, 1600, 3200, 4800 and
        // 6400. The same stream object carries its state from one iteration to the next.
        for (size_t at = 0; at < audio.size(); at += 1600) stream.append(std::span(audio).subspan(at, 1600), frames);
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_SortformerLiveMelFrames)->Unit(benchmark::kMicrosecond);

static void BM_SortformerTenMinuteStream(benchmark::State& state) {
    const auto audio = conversation(16000 * 600);
    for (auto _ : state) {
        // A fresh diarizer and model load happen inside the single timed iteration, so the figure
        // includes initialization.
        SortformerDiarizer diarizer;
        diarizer.initialize(modelsFrom("repository/Sortformer_v2.1.mlmodelc"));
        // 600 s at 16 kHz is 9,600,000 samples, fed as 6000 pieces of 1600.
        for (size_t at = 0; at < audio.size(); at += 1600)
            diarizer.process(std::span(audio).subspan(at, 1600), std::nullopt);
        diarizer.finalizeSession();
        const auto buffers = diarizer.buffers();
        // After finalizeSession, the run expects exactly 7495 processed frames and fewer than 512
        // leftover samples. Anything else stops it with "unexpected".
        if (diarizer.numFramesProcessed() != 7495 || buffers.audioSamples >= 512) state.SkipWithError("unexpected");
        // Features hold 128 values per frame, so dividing the size by 128 gives the frame count.
        state.counters["featureFrames"] = double(buffers.features.size() / 128);
    }
}
BENCHMARK(BM_SortformerTenMinuteStream)->Unit(benchmark::kMillisecond)->Iterations(1);
