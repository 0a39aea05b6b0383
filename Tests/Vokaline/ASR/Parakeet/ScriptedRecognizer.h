#pragma once

#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/DownloadUtils.h"

#include <filesystem>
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

}  // namespace vokaline::testing
