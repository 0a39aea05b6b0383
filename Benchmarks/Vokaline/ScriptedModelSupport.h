#pragma once

// The scripted v3 model set of the tests (Tests/Fixtures/ModelBundles/make_scripted_tdt_models.py)
// installed in a models folder of the benchmark's own, and audio whose frames script it.
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace vokaline::benchmarks {

// `repository`: "v3" (frames scripted by sample values) or "toneTokens" (one token per tone onset).
inline AsrModels scriptedV3Models(const std::string& repository = "v3") {
    static std::map<std::string, AsrModels> loaded;
    if (const auto found = loaded.find(repository); found != loaded.end()) return found->second;
    const AsrModels models = [&] {
        namespace fs = std::filesystem;
        const fs::path data = fs::temp_directory_path() / ("lorvane-benchmark-models-" + std::to_string(::getpid()));
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::copy(fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / repository, folder,
                 fs::copy_options::recursive);
        DownloadUtils::enforceOffline = true;
        return AsrModels::load(folder);
    }();
    loaded.emplace(repository, models);
    return models;
}

// Tones of 0.24 s (500 … 1900 Hz) on the 80 ms grid with silence between them.
inline std::vector<float> toneAudio(size_t seconds) {
    static constexpr double frequencies[] = {500, 700, 900, 1100, 1300, 1500, 1700, 1900};
    std::vector<float> samples(seconds * 16000, 0.0f);
    const size_t frames = samples.size() / 1280;
    for (size_t frame = 2, k = 0; frame + 3 < frames; frame += 3 + 3 + k % 6, ++k)
        for (size_t i = 0; i < 3 * 1280; ++i)
            samples[frame * 1280 + i] =
                0.5f * static_cast<float>(
                           std::sin(2 * 3.141592653589793 * frequencies[(k * 5) % 8] * static_cast<double>(i) / 16000));
    return samples;
}

// Blank frames with a token (duration class 1) on every `every`-th frame from
// `first`, at most `tokens` of them.
inline std::vector<float> scriptedAudio(size_t samples, size_t every, size_t first, size_t tokens) {
    std::vector<float> audio(samples, 0.0f);
    size_t placed = 0;
    for (size_t frame = 0; frame * 1280 + 6 <= samples; ++frame) {
        const bool token = frame % every == first && placed < tokens;
        placed += token;
        for (size_t slot : {size_t{0}, size_t{3}}) {
            audio[frame * 1280 + slot] = token ? static_cast<float>(300 + frame % 4000) : 8192.0f;
            audio[frame * 1280 + slot + 1] = 0.9f;
            audio[frame * 1280 + slot + 2] = 1.0f;
        }
    }
    return audio;
}

}  // namespace vokaline::benchmarks
