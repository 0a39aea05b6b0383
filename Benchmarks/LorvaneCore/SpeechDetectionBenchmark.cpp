// Silence trimming over one hour of 16 kHz mono 16-bit audio (a 115 MB WAV,
// made once per run and read from the page cache):
// - the detection loop with a detector that does nothing, so only our own cost
//   (reading, converting, the event bookkeeping) is measured, with the growth of
//   the process's peak resident memory (one 4,096-frame buffer is expected);
// - writing the condensed file of that hour (8 s kept of every 10 s), beside a
//   plain read-and-write copy of the same file as the disk's own speed;
// - mapping condensed times back over 2,000 spans.
#include "LorvaneCore/Speech/SpeechDetection.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using namespace lorvane;

constexpr int rate = 16000;
constexpr int64_t hourFrames = int64_t{3600} * rate;

class SilentDetector : public SpeechDetector {
public:
    vokaline::VadStreamState makeStreamState() const override { return vokaline::VadStreamState::initial(); }
    vokaline::VadStreamResult processStreamingChunk(std::span<const float> piece, const vokaline::VadStreamState& state,
                                                    const vokaline::VadSegmentationConfig&, bool, int) override {
        vokaline::VadStreamResult result;
        result.state = state;
        result.state.processedSamples += static_cast<int64_t>(piece.size());
        result.probability = piece.empty() ? 0.0f : piece[0];
        return result;
    }
};

struct HourOfAudio {
    fs::path folder = fs::temp_directory_path() / ("speech-detection-benchmark-" + std::to_string(::getpid()));
    fs::path wav = folder / "hour.wav";

    HourOfAudio() {
        fs::create_directories(folder);
        WAVWriter writer(wav, rate, 1);
        std::vector<float> block(rate);
        for (int64_t second = 0; second < 3600; ++second) {
            for (int i = 0; i < rate; ++i) block[i] = 0.3f * static_cast<float>(std::sin((second * rate + i) * 0.01));
            writer.append(block);
        }
        writer.close();
    }
    ~HourOfAudio() { fs::remove_all(folder); }
};

HourOfAudio& hour() {
    static HourOfAudio audio;
    return audio;
}

void DetectSpeechOverAnHour(benchmark::State& state) {
    const fs::path wav = hour().wav;
    SilentDetector detector;
    const uint64_t peakBefore = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
    for (auto _ : state) benchmark::DoNotOptimize(SpeechDetection::detectSpeech(wav, detector));
    const uint64_t peakAfter = vokaline::SystemInfo::peakResidentMemoryBytes().value_or(0);
    state.counters["peakRSSGrowthMB"] = static_cast<double>(peakAfter - peakBefore) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(wav)));
}
BENCHMARK(DetectSpeechOverAnHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void WriteCondensedHour(benchmark::State& state) {
    const fs::path wav = hour().wav;
    std::vector<vokaline::VadSegment> segments;
    for (int second = 0; second < 3600; second += 10) segments.push_back({second + 1.0, second + 9.0});
    const fs::path output = hour().folder / "condensed";
    for (auto _ : state) {
        const CondensedAudio condensed = SpeechDetection::writeCondensed(wav, segments, output);
        state.PauseTiming();
        condensed.cleanUp();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(wav)));
}
BENCHMARK(WriteCondensedHour)->Unit(benchmark::kMillisecond)->Iterations(3);

// The disk's own speed: the same file read and written again in 8 KiB blocks.
void PlainCopyOfTheHour(benchmark::State& state) {
    const fs::path wav = hour().wav;
    const fs::path copy = hour().folder / "copy.wav";
    std::vector<char> block(8192);
    for (auto _ : state) {
        const int in = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || out < 0) throw std::runtime_error("cannot open the copy");
        ssize_t got;
        while ((got = ::read(in, block.data(), block.size())) > 0)
            if (::write(out, block.data(), static_cast<std::size_t>(got)) != got)
                throw std::runtime_error("short write");
        ::close(in);
        ::close(out);
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(wav)));
}
BENCHMARK(PlainCopyOfTheHour)->Unit(benchmark::kMillisecond)->Iterations(3);

void OriginalRangeOverTwoThousandSpans(benchmark::State& state) {
    CondensedAudio condensed;
    for (int i = 0; i < 2000; ++i) condensed.spans.push_back({i * 1.8, i * 1.15, 1.0});
    double time = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(condensed.originalRange(time, time + 0.3));
        time += 0.37;
        if (time > 2300) time = 0;
    }
}
BENCHMARK(OriginalRangeOverTwoThousandSpans);

}  // namespace

BENCHMARK_MAIN();
