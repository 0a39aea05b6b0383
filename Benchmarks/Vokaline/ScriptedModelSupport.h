#pragma once

// The scripted v3 model set of the tests (Tests/Fixtures/ModelBundles/make_scripted_tdt_models.py)
// installed in a models folder of the benchmark's own, and audio whose frames script it.
#include "Vokaline/ASR/Parakeet/AsrModels.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vokaline::benchmarks {

inline AsrModels scriptedV3Models() {
    static const AsrModels models = [] {
        namespace fs = std::filesystem;
        const fs::path data = fs::temp_directory_path() / ("lorvane-benchmark-models-" + std::to_string(::getpid()));
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        fs::copy(fs::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "v3", folder, fs::copy_options::recursive);
        DownloadUtils::enforceOffline = true;
        return AsrModels::load(folder);
    }();
    return models;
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
