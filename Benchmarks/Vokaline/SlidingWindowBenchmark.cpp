// The sliding-window recognizer: the cost of handing it a buffer while a
// window runs, its own per-window work over a recognizer that costs nothing,
// and one window through the real recognizer on the scripted v3 set beside
// that recognizer's own window.
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/InterruptibleSleep.h"
#include "ScriptedModelSupport.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include <algorithm>
#include <numeric>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;

platform::PCMBuffer bufferOf(const std::vector<float>& samples) {
    auto buffer = *platform::PCMBuffer::make(platform::AudioFormat::monoFloat(16000), samples.size());
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
    return buffer;
}

// Windows that take `seconds` each (until stopped) and answer `tokens` tokens
// that never repeat the window before.
class ScriptedWindows : public AsrManager {
public:
    ScriptedWindows(double seconds, int tokens) : seconds_(seconds), tokens_(tokens) {}

    WindowResult executeMLInferenceWithTimings(std::span<const float>, const WindowOptions&, TdtDecoderState&,
                                               std::stop_token stop) override {
        if (seconds_ > 0 && !platform::sleepUnlessStopped(seconds_, stop)) throw platform::CancellationError();
        WindowResult result;
        for (int k = 0; k < tokens_; ++k) {
            result.hypothesis.ySequence.push_back(1 + (next_++ % 4000));
            result.hypothesis.timestamps.push_back(k);
            result.hypothesis.tokenConfidences.push_back(0.9f);
            result.hypothesis.tokenDurations.push_back(1);
        }
        return result;
    }

private:
    double seconds_;
    int tokens_;
    int next_ = 0;
};

std::shared_ptr<SlidingWindowAsrManager> recognizerOver(std::shared_ptr<AsrManager> windows, AsrModels models = {}) {
    auto recognizer = SlidingWindowAsrManager::create(SlidingWindowAsrConfig::defaultConfig(),
                                                      [windows](const ASRConfig&) { return windows; });
    if (models.vocabulary.empty())
        for (int id = 1; id <= 4000; ++id) models.vocabulary[id] = "\u2581w" + std::to_string(id);
    recognizer->loadModels(models);
    return recognizer;
}

// Cancels the stream and waits for its task, so that the recognizer ends here.
void stop(SlidingWindowAsrManager& recognizer) {
    recognizer.cancel();
    recognizer.finish();
}

// streamAudio of a 20 ms buffer while the recognition task sits in a 500 ms window.
void streamAudioWhileAWindowRuns(benchmark::State& state) {
    const auto windows = std::make_shared<ScriptedWindows>(0.5, 0);
    const auto recognizer = recognizerOver(windows);
    recognizer->startStreaming();
    recognizer->streamAudio(bufferOf(std::vector<float>(13 * 16000, 0.1f)));  // the first window starts
    const std::vector<float> samples(320, 0.1f);
    const platform::PCMBuffer buffer = bufferOf(samples);
    for (auto _ : state) recognizer->streamAudio(buffer);
    stop(*recognizer);
}
BENCHMARK(streamAudioWhileAWindowRuns)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One 11 s step of the stream per iteration: append, cut, align and pad to
// 240000, state copy, repeat removal over 150 tokens, offsets, text, timings
// and the published update.
void perWindowWork(benchmark::State& state) {
    const auto windows = std::make_shared<ScriptedWindows>(0, 150);
    const auto recognizer = recognizerOver(windows);
    auto updates = recognizer->transcriptionUpdates();
    recognizer->startStreaming();
    recognizer->streamAudio(bufferOf(std::vector<float>(2 * 16000, 0.1f)));
    const platform::PCMBuffer step = bufferOf(std::vector<float>(11 * 16000, 0.1f));
    for (auto _ : state) {
        recognizer->streamAudio(step);
        benchmark::DoNotOptimize(updates.next());
    }
    stop(*recognizer);
}
BENCHMARK(perWindowWork)->Unit(benchmark::kMillisecond);

// The recognizer's own 15 s window on the scripted v3 set, all blank.
void asrManagerWindow(benchmark::State& state) {
    const auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), benchmarks::scriptedV3Models());
    recognizer->waitForBackgroundWork();
    const std::vector<float> samples = benchmarks::scriptedAudio(240000, 3, 1, 0);
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        benchmark::DoNotOptimize(recognizer->transcribe(std::span<const float>(samples), decoderState));
    }
}
BENCHMARK(asrManagerWindow)->Unit(benchmark::kMillisecond);

// The same audio as 15 s windows of a stream through the sliding-window recognizer.
void slidingWindowOnTheScriptedSet(benchmark::State& state) {
    const auto models = benchmarks::scriptedV3Models();
    const auto recognizer = SlidingWindowAsrManager::create();
    recognizer->loadModels(models);
    auto updates = recognizer->transcriptionUpdates();
    recognizer->startStreaming();
    // Every 11 s step completes a 15 s window of blank frames.
    const std::vector<float> script = benchmarks::scriptedAudio(240000, 3, 1, 0);
    recognizer->streamAudio(bufferOf(std::vector<float>(script.begin(), script.begin() + 2 * 16000)));
    const platform::PCMBuffer step = bufferOf(std::vector<float>(script.begin(), script.begin() + 11 * 16000));
    size_t tokens = 0;
    for (auto _ : state) {
        recognizer->streamAudio(step);
        tokens = updates.next()->tokenIds.size();
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    stop(*recognizer);
}
BENCHMARK(slidingWindowOnTheScriptedSet)->Unit(benchmark::kMillisecond);

}  // namespace
