#pragma once

// The StyleTTS2 fixture model set (Tests/Fixtures/ModelBundles/make_styletts2_models.py)
// copied into a test's folder, and what its chain computes.
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "TestPaths.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace vokaline::testing {

inline const std::filesystem::path styleTTS2Fixtures = VOKALINE_STYLETTS2_MODELS_DIR;

// Every bundle of the set (base and buckets) in <base>/styletts2; `replacements`
// maps a bundle name to a variant of Variants/ that takes its place.
inline void installStyleTTS2Set(const std::filesystem::path& base,
                                const std::vector<std::pair<std::string, std::string>>& replacements = {}) {
    namespace fs = std::filesystem;
    const fs::path folder = base / "styletts2";
    fs::create_directories(folder);
    fs::copy(styleTTS2Fixtures / "styletts2", folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const auto& [bundle, variant] : replacements) {
        fs::remove_all(folder / bundle);
        fs::copy(styleTTS2Fixtures / "Variants" / (variant + ".mlmodelc"), folder / bundle,
                 fs::copy_options::recursive);
    }
}

// Frames of the fixture's duration predictor: 1 + id mod 10 per token.
inline int fixtureFrames(std::span<const std::int32_t> ids) {
    int frames = 0;
    for (const std::int32_t id : ids) frames += 1 + id % 10;
    return frames;
}

// The samples the fixture chain gives (see the script), in double precision.
inline std::vector<double> fixtureSamples(std::span<const std::int32_t> ids, std::span<const float> mel, float alpha,
                                          float beta, std::uint64_t seed) {
    const int n = static_cast<int>(ids.size());
    const int padded = n <= 57 ? 57 : n <= 64 ? 64 : n <= 128 ? 128 : 256;
    const auto mean = [](const std::vector<double>& values) {
        return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    };
    double lifted = 0;  // the sum of id + 50 over the real tokens; padding adds 0
    for (const std::int32_t id : ids) lifted += id + 50.0;
    const double embeddingMean = lifted / padded + 3.5;
    const double melMean = std::accumulate(mel.begin(), mel.end(), 0.0) / static_cast<double>(mel.size());

    StyleTTS2NoiseSource noise(seed);
    const std::vector<float> init = noise.nextGaussianArray(256);
    const std::vector<float> aux = noise.nextGaussianArray(1024);
    std::vector<double> reference(256), predicted(256);
    for (int k = 0; k < 256; ++k) {
        reference[k] = melMean + k / 256.0;
        predicted[k] = 10.0 * init[k] + 4.0 * aux[k] + 3.0 * aux[256 + k] + 2.0 * aux[512 + k] + aux[768 + k] +
                       reference[k] * 0.5 + embeddingMean / 100.0;
    }
    std::vector<double> ref128(128), s128(128);
    for (int i = 0; i < 128; ++i) {
        ref128[i] = predicted[i] * alpha + (1.0 - alpha) * reference[i];
        s128[i] = predicted[128 + i] * beta + (1.0 - beta) * reference[128 + i];
    }
    const double styleMean = mean(s128);
    const double refMean = mean(ref128);

    // Each frame's token, then the one-frame shift.
    std::vector<int> token;
    for (int i = 0; i < n; ++i) token.insert(token.end(), 1 + ids[i] % 10, i);
    const int frames = static_cast<int>(token.size());
    std::vector<double> row(frames), harmonic(frames);
    for (int t = 0; t < frames; ++t) {
        const int i = token[std::max(t - 1, 0)];
        const double energy = ids[i] + 50.0 + 0.2 + styleMean;
        const double f0 = energy + styleMean;
        const double noiseLevel = energy - styleMean;
        harmonic[t] = 2.0 * energy;
        row[t] = (ids[i] + 1.5) + f0 + 0.5 * noiseLevel + refMean;
    }
    const double tail = refMean + mean(harmonic) / 100.0;
    std::vector<double> samples;
    for (int t = 0; t < frames; ++t) samples.insert(samples.end(), 300, row[t] + tail);
    samples.resize(samples.size() - 50);
    return samples;
}

}  // namespace vokaline::testing
