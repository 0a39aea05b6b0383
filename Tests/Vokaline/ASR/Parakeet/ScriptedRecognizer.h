#pragma once

#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

// The scripted model sets (Tests/Fixtures/ModelBundles/make_scripted_tdt_models.py)
// installed in the test's own models folder, and audio that scripts their frames.
namespace vokaline::testing {

inline std::filesystem::path scriptedRepository(AsrModelVersion version) {
    return std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / caseName(version);
}

inline std::filesystem::path scriptedFrontEnd(const std::string& name) {
    return std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / "FrontEnds" / (name + ".mlmodelc");
}

// Copies the version's repository into the default cache and loads it offline.
inline AsrModels loadScriptedModels(AsrModelVersion version) {
    const auto folder = AsrModels::defaultCacheDirectory(version);
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder.parent_path());
        std::filesystem::copy(scriptedRepository(version), folder, std::filesystem::copy_options::recursive);
    }
    const bool offline = DownloadUtils::enforceOffline.exchange(true);
    AsrModels models = AsrModels::load(folder, std::nullopt, version);
    DownloadUtils::enforceOffline = offline;
    return models;
}

// Samples whose frames (1280 samples each) script the joint network: samples
// f × 1280 + 0…2 are slot A (token, probability, duration class), + 3…5 slot B.
class ScriptedAudio {
public:
    explicit ScriptedAudio(size_t samples, int blank = 8192) : samples_(samples, 0.0f), blank_(blank) {
        for (size_t frame = 0; frame * 1280 + 6 <= samples; ++frame) set(frame, blank, 0.9f, 1);
    }
    ScriptedAudio& set(size_t frame, int token, float probability, int durationClass) {
        for (size_t slot : {size_t{0}, size_t{3}}) {
            samples_[frame * 1280 + slot] = static_cast<float>(token);
            samples_[frame * 1280 + slot + 1] = probability;
            samples_[frame * 1280 + slot + 2] = static_cast<float>(durationClass);
        }
        return *this;
    }
    const std::vector<float>& samples() const { return samples_; }

private:
    std::vector<float> samples_;
    int blank_;
};

// Tones of 0.24 s on the 80 ms grid with at least 0.24 s of digital silence between them,
// each mapping to one token of the tone-token model set. A tone that would sound across
// one of `quietAt` (sample positions) is left out; with `alternating` no tone follows
// one of its own kind.
struct ToneScript {
    static constexpr std::array<double, 8> frequencies = {500, 700, 900, 1100, 1300, 1500, 1700, 1900};
    static constexpr std::array<int, 8> tokens = {300, 301, 302, 303, 304, 305, 25, 7883};
    std::vector<float> samples;
    std::vector<int> ids;
    std::vector<int> onsets;  // frames
    std::vector<int> tones;   // indices into `frequencies`

    // Tone `tone` on the three frames from `frame` (1280 samples each).
    static void place(std::vector<float>& samples, size_t frame, size_t tone) {
        for (size_t i = 0; i < 3 * 1280; ++i)
            samples[frame * 1280 + i] =
                0.5f * static_cast<float>(std::sin(2 * M_PI * frequencies[tone] * static_cast<double>(i) / 16000));
    }

    explicit ToneScript(size_t seconds, const std::vector<int64_t>& quietAt = {}, bool alternating = false)
        : samples(seconds * 16000, 0.0f) {
        std::mt19937 generator(5);
        const size_t frames = samples.size() / 1280;
        for (size_t frame = 2; frame + 3 < frames; frame += 3 + 3 + generator() % 6) {
            size_t tone = generator() % frequencies.size();
            if (alternating && !tones.empty() && tone == static_cast<size_t>(tones.back()))
                tone = (tone + 1) % frequencies.size();
            const auto first = static_cast<int64_t>(frame * 1280);
            if (std::any_of(quietAt.begin(), quietAt.end(),
                            [&](int64_t at) { return at > first && at < first + 3 * 1280; }))
                continue;
            place(samples, frame, tone);
            ids.push_back(tokens[tone]);
            onsets.push_back(static_cast<int>(frame));
            tones.push_back(static_cast<int>(tone));
        }
    }
    bool silentBetween(int64_t from, int64_t to) const {
        for (int64_t i = std::max<int64_t>(from, 0); i < std::min<int64_t>(to, static_cast<int64_t>(samples.size()));
             ++i)
            if (samples[static_cast<size_t>(i)] != 0.0f) return false;
        return true;
    }
};

// The tone-token repository installed as the default v3 cache.
inline std::filesystem::path installToneTokens() {
    const auto folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    if (!std::filesystem::exists(folder)) {
        std::filesystem::create_directories(folder.parent_path());
        std::filesystem::copy(std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" / "toneTokens", folder,
                              std::filesystem::copy_options::recursive);
    }
    return folder;
}

// A recognizer on the tone-token set, loaded offline.
inline std::shared_ptr<AsrManager> toneRecognizer(const ASRConfig& config) {
    const auto folder = installToneTokens();
    DownloadUtils::enforceOffline = true;
    auto recognizer = AsrManager::create(config, AsrModels::load(folder));
    DownloadUtils::enforceOffline = false;
    recognizer->waitForBackgroundWork();
    return recognizer;
}

}  // namespace vokaline::testing
