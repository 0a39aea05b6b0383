// One hour of two alternating tone voices (16 kHz mono WAV) through the
// offline diarizer with the fixture models: the stage times, whether the two
// stages overlapped (their own times add up to more than the span they took
// together), and how much the peak resident size grows (the file is converted
// once into a memory-mapped sample file, never held as one array).
#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace fs = std::filesystem;

static void BM_DiarizeOneHourFile(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / ("vokaline-diarizer-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy(fs::path(VOKALINE_DIARIZER_FIXTURES_DIR) / "speaker-diarization", folder / "speaker-diarization",
             fs::copy_options::recursive);
    // Voices of 20 s in turn, written block by block (16-bit mono PCM).
    const fs::path wav = folder / "hour.wav";
    {
        constexpr uint32_t rate = 16000, seconds = 3600, dataBytes = rate * seconds * 2;
        FILE* out = std::fopen(wav.c_str(), "wb");
        const auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, out); };
        const auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, out); };
        std::fwrite("RIFF", 1, 4, out);
        put32(36 + dataBytes);
        std::fwrite("WAVEfmt ", 1, 8, out);
        put32(16);
        put16(1);
        put16(1);
        put32(rate);
        put32(rate * 2);
        put16(2);
        put16(16);
        std::fwrite("data", 1, 4, out);
        put32(dataBytes);
        std::vector<int16_t> block(rate);
        for (uint32_t second = 0; second < seconds; ++second) {
            const double frequency = (second / 20) % 2 == 0 ? rate * 5.0 / 272 : rate * 17.0 / 272;
            for (uint32_t i = 0; i < rate; ++i) {
                const double t = static_cast<double>(second * rate + i) / rate;
                block[i] = static_cast<int16_t>(16383 * std::sin(2 * std::numbers::pi * frequency * t));
            }
            std::fwrite(block.data(), 2, block.size(), out);
        }
        std::fclose(out);
    }
    vokaline::OfflineDiarizerManager manager({});
    manager.prepareModels(folder);
    const double rssBefore = static_cast<double>(vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0));
    vokaline::PipelineTimings timings;
    double stagesSpan = 0;
    size_t segments = 0;
    for (auto _ : state) {
        int64_t lastProgress = 0;
        const auto started = std::chrono::steady_clock::now();
        const auto result = manager.process(wav, [&](int64_t done, int64_t) { lastProgress = done; });
        timings = *result.timings;
        segments = result.segments.size();
        // The span of both stages: the whole run less clustering and post-processing.
        stagesSpan = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() -
                     timings.audioLoadingSeconds - timings.speakerClusteringSeconds - timings.postProcessingSeconds;
        benchmark::DoNotOptimize(lastProgress);
    }
    state.counters["conversionS"] = timings.audioLoadingSeconds;
    state.counters["segmentationS"] = timings.segmentationSeconds;
    state.counters["extractionS"] = timings.embeddingExtractionSeconds;
    state.counters["clusteringS"] = timings.speakerClusteringSeconds;
    state.counters["totalS"] = timings.totalProcessingSeconds;
    state.counters["bothStagesSpanS"] = stagesSpan;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["peakRSSGrowthMB"] =
        (static_cast<double>(vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0)) - rssBefore) /
        (1024.0 * 1024.0);
    fs::remove_all(folder);
}
BENCHMARK(BM_DiarizeOneHourFile)->Unit(benchmark::kSecond)->Iterations(1);
