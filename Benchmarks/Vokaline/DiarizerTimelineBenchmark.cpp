// The diarizer timeline over one hour of a four-slot stream at 12.5 frames per
// second: 7,500 chunks of 6 finalized and 7 tentative frames, with every
// prediction stored and with a window of 22,500 frames (trimmed at every chunk
// of the second half hour); a rebuild of the same hour; and the cost of one
// random identifier, since every chunk makes its tentative segments anew.
#include "Platform/UUID.h"
#include "Vokaline/Diarizer/DiarizerTimeline.h"

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int64_t slots = 4;
constexpr size_t hourFrames = 45000;
constexpr size_t chunkFrames = 6;
constexpr size_t lookAheadFrames = 7;

// Each slot speaks about half the time, in runs and pauses of 1–4 s.
const std::vector<float>& hourOfSpeech() {
    static const std::vector<float> predictions = [] {
        std::mt19937 random(2026);
        std::uniform_int_distribution<size_t> stretch(13, 50);  // 1–4 s of 0.08 s frames
        std::uniform_real_distribution<float> speech(0.6f, 1.0f), silence(0.0f, 0.4f);
        std::vector<float> values(hourFrames * slots);
        for (size_t slot = 0; slot < slots; ++slot) {
            bool speaking = slot % 2 == 0;
            for (size_t frame = 0; frame < hourFrames;) {
                const size_t end = std::min(hourFrames, frame + stretch(random));
                for (; frame < end; ++frame) values[frame * slots + slot] = speaking ? speech(random) : silence(random);
                speaking = !speaking;
            }
        }
        return values;
    }();
    return predictions;
}

vokaline::DiarizerTimelineConfig config(std::optional<int64_t> maxStoredFrames) {
    auto config = vokaline::DiarizerTimelineConfig::sortformerDefault();
    config.maxStoredFrames = maxStoredFrames;
    return config;
}

}  // namespace

// Argument: maxStoredFrames, or -1 for none.
static void BM_TimelineHourStream(benchmark::State& state) {
    const auto& stream = hourOfSpeech();
    const auto limit = state.range(0) < 0 ? std::nullopt : std::optional<int64_t>(state.range(0));
    size_t segments = 0;
    for (auto _ : state) {
        vokaline::DiarizerTimeline timeline(config(limit));
        segments = 0;
        for (size_t frame = 0; frame < hourFrames; frame += chunkFrames) {
            const auto at = [&](size_t f) { return stream.begin() + static_cast<std::ptrdiff_t>(f * slots); };
            const size_t lookAheadEnd = std::min(hourFrames, frame + chunkFrames + lookAheadFrames);
            const auto update = timeline.addPredictions({at(frame), at(frame + chunkFrames)},
                                                        {at(frame + chunkFrames), at(lookAheadEnd)});
            segments += update.finalizedSegments.size() + update.tentativeSegments.size();
        }
        benchmark::DoNotOptimize(timeline.numFrames());
    }
    state.counters["segmentIds"] = static_cast<double>(segments);
}
BENCHMARK(BM_TimelineHourStream)->Arg(-1)->Arg(22500)->Unit(benchmark::kMillisecond);

static void BM_TimelineHourRebuild(benchmark::State& state) {
    const auto& stream = hourOfSpeech();
    vokaline::DiarizerTimeline timeline(config(std::nullopt));
    size_t segments = 0;
    for (auto _ : state) {
        const auto update = timeline.rebuild(stream, {}, false, true);
        segments = update.finalizedSegments.size() + update.tentativeSegments.size();
    }
    state.counters["segmentIds"] = static_cast<double>(segments);
}
BENCHMARK(BM_TimelineHourRebuild)->Unit(benchmark::kMillisecond);

static void BM_RandomIdentifier(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::UUID::random());
}
BENCHMARK(BM_RandomIdentifier);
