#pragma once

#include "Vokaline/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "TestPaths.h"

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace lorvane::testing::supertonic3 {

inline const std::filesystem::path fixtures = VOKALINE_SUPERTONIC3_MODELS_DIR;
inline const std::string hubRepository = "Orrisant/supertonic-3-coreml";

// The fixture repository copied to <root>/supertonic-3, as a complete cache.
inline std::filesystem::path copyRepository(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "supertonic-3";
    std::filesystem::create_directories(root);
    std::filesystem::copy(fixtures / "supertonic-3-coreml", folder, std::filesystem::copy_options::recursive);
    return folder;
}

// Puts the variant bundle Variants/<variant>.mlmodelc in place of `bundle` (a path in the repository).
inline void replaceBundle(const std::filesystem::path& repository, const std::string& bundle,
                          const std::string& variant) {
    std::filesystem::remove_all(repository / bundle);
    std::filesystem::copy(fixtures / "Variants" / (variant + ".mlmodelc"), repository / bundle,
                          std::filesystem::copy_options::recursive);
}

// A voice style whose duration predictor output (its first "style_dp" value) is `duration`.
inline vokaline::Supertonic3VoiceStyle voiceStyle(float duration) {
    std::vector<float> dp(128, 0.0f);
    dp[0] = duration;
    return {"test", std::vector<float>(12800, 0.01f), {1, 50, 256}, dp, {1, 8, 16}};
}

// The processor over the fixture's "unicode_indexer.json": scalar v has id v + 1.
inline vokaline::Supertonic3UnicodeProcessor processor() {
    std::vector<std::int64_t> indexer(1024);
    std::iota(indexer.begin(), indexer.end(), 1);
    return vokaline::Supertonic3UnicodeProcessor(std::move(indexer));
}

// A noise source of constant draws.
inline float halfDraw() { return 0.5f; }

}  // namespace lorvane::testing::supertonic3
