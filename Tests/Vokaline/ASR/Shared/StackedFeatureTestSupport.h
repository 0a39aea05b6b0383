#pragma once

#include "TestPaths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// The scripted Paraformer and SenseVoice sets
// (Tests/Fixtures/ModelBundles/make_paraformer_sensevoice_models.py) and the
// audio that scripts them.
namespace vokaline::testing {

inline std::filesystem::path stackedFeatureFixture(const std::string& path) {
    return std::filesystem::path(VOKALINE_STACKED_FEATURE_MODELS_DIR) / path;
}

// One 560-sample feature frame per entry: channel 0 holds the first value,
// channel 1 the second, the rest are zero.
inline std::vector<float> scriptedFrames(const std::vector<std::pair<float, float>>& frames) {
    std::vector<float> samples(frames.size() * 560, 0.0f);
    for (size_t t = 0; t < frames.size(); ++t) {
        samples[t * 560] = frames[t].first;
        samples[t * 560 + 1] = frames[t].second;
    }
    return samples;
}

// Paraformer frames of weight 1 carrying each id: one token per frame.
inline std::vector<float> paraformerTokens(const std::vector<int>& ids) {
    std::vector<std::pair<float, float>> frames;
    for (int id : ids) frames.emplace_back(1.0f, static_cast<float>(id));
    return scriptedFrames(frames);
}

// SenseVoice frames whose position picks each id.
inline std::vector<float> senseVoicePicks(const std::vector<int>& ids) { return paraformerTokens(ids); }

}  // namespace vokaline::testing
