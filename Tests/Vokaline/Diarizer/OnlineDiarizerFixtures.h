#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "TestPaths.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The online diarizer's fixture models (Tests/Fixtures/ModelBundles/make_diarizer_models.py).
namespace vokaline::test::online {

inline const std::filesystem::path fixtures = VOKALINE_DIARIZER_FIXTURES_DIR;
inline constexpr int64_t frames = 589;
// The tone bands of the fixture's voices A and B.
inline constexpr double bandA = 16000.0 * 5 / 272;
inline constexpr double bandB = 16000.0 * 17 / 272;

inline std::shared_ptr<coreml::MLModel> segmentationModel(const std::string& name) {
    return coreml::MLModel::load(fixtures / "segmentation" / (name + ".mlmodelc"));
}
inline std::shared_ptr<coreml::MLModel> embeddingModel(const std::string& name) {
    return coreml::MLModel::load(fixtures / "embedding" / (name + ".mlmodelc"));
}

// M of the scripted embedding model: row f is what an active frame f adds.
inline const std::vector<float>& embeddingMatrix() {
    static const std::vector<float> matrix = [] {
        const std::string bytes = platform::readFileContents(fixtures / "embedding-matrix.f32");
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        return values;
    }();
    return matrix;
}

// What the scripted embedding model gives for a mask row.
inline std::vector<float> scriptedEmbedding(const std::vector<float>& maskRow) {
    std::vector<float> embedding(256, 0.0f);
    for (size_t f = 0; f < maskRow.size(); ++f)
        for (size_t j = 0; j < 256; ++j) embedding[j] += maskRow[f] * embeddingMatrix()[f * 256 + j];
    return embedding;
}

// Embeddings equal within the model's float rounding.
inline void expectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                       const std::string& label = {}) {
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t j = 0; j < actual.size(); ++j)
        ASSERT_NEAR(actual[j], expected[j], 1e-3f * (1 + std::fabs(expected[j]))) << label << ", value " << j;
}

// The row-0 places the probe embedding model reports, then the absolute sums
// of waveform rows 1–2 and of mask rows 1–2.
struct ProbePositions {
    std::vector<int64_t> waveform;
    std::vector<int64_t> mask;
};
inline const ProbePositions& probePositions() {
    static const ProbePositions positions = [] {
        const auto json = platform::parseJson(platform::readFileContents(fixtures / "probe-positions.json"));
        return ProbePositions{json.at("waveform").get<std::vector<int64_t>>(),
                              json.at("mask").get<std::vector<int64_t>>()};
    }();
    return positions;
}

// A tone of one voice (frequency 0: silence), amplitude 0.5.
inline void appendVoice(std::vector<float>& audio, double frequency, double seconds) {
    const auto samples = static_cast<size_t>(seconds * 16000);
    if (frequency <= 0) {
        audio.insert(audio.end(), samples, 0.0f);
        return;
    }
    const auto tone = sine(frequency, 16000, samples, 0.5f);
    audio.insert(audio.end(), tone.begin(), tone.end());
}

}  // namespace vokaline::test::online
