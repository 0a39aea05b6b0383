// One 15-second window through the recognizer on the scripted v3 model set
// (preprocessor, encoder and decoding), and the array cache's share of it.
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/Shared/MLArrayCache.h"

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

namespace {

using namespace vokaline;
namespace fs = std::filesystem;

std::shared_ptr<AsrManager> scriptedRecognizer() {
    const fs::path data = fs::temp_directory_path() / "lorvane-window-benchmark";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::copy(fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "v3", folder, fs::copy_options::recursive);
    DownloadUtils::enforceOffline = true;
    auto recognizer = AsrManager::create(ASRConfig::defaultConfig(), AsrModels::load(folder));
    recognizer->waitForBackgroundWork();
    return recognizer;
}

// 188 frames: a token with duration class 1 on every third frame up to `tokens`, blank elsewhere.
std::vector<float> scriptedWindow(int tokens) {
    std::vector<float> samples(240000, 0.0f);
    for (size_t frame = 0; frame < 188; ++frame) {
        const bool token = frame % 3 == 1 && static_cast<int>(frame / 3) < tokens;
        for (size_t slot : {size_t{0}, size_t{3}}) {
            samples[frame * 1280 + slot] = token ? static_cast<float>(100 + frame) : 8192.0f;
            samples[frame * 1280 + slot + 1] = 0.9f;
            samples[frame * 1280 + slot + 2] = 1.0f;
        }
    }
    return samples;
}

void oneWindow(benchmark::State& state) {
    static const auto recognizer = scriptedRecognizer();
    const std::vector<float> samples = scriptedWindow(static_cast<int>(state.range(0)));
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
