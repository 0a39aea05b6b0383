// One 15-second window through the recognizer on the scripted v3 model set
// (preprocessor, encoder and decoding), and the array cache's share of it.
#include "ScriptedModelSupport.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/Shared/MLArrayCache.h"

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
std::shared_ptr<AsrManager> scriptedRecognizer() {
    auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), benchmarks::scriptedV3Models());
    recognizer->waitForBackgroundWork();
    return recognizer;
}

void oneWindow(benchmark::State& state) {
    static const auto recognizer = scriptedRecognizer();
    const std::vector<float> samples = benchmarks::scriptedAudio(240000, 3, 1, static_cast<size_t>(state.range(0)));
    const size_t pooled = sharedMLArrayCache().pooledCount({1, 240000}, coreml::MLMultiArrayDataType::Float32);
    size_t tokens = 0;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        tokens = recognizer->transcribe(std::span<const float>(samples), decoderState).tokenTimings->size();
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    // The window's sample array is borrowed from the cache and given back every call.
    state.counters["pooledWindowArraysLost"] = static_cast<double>(
        pooled - sharedMLArrayCache().pooledCount({1, 240000}, coreml::MLMultiArrayDataType::Float32));
}
BENCHMARK(oneWindow)->Arg(0)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
