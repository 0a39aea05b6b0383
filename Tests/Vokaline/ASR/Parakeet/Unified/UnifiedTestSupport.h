#pragma once

#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ScriptedRecognizer.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "TestPaths.h"

#include <array>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The unified model set of Tests/Fixtures/ModelBundles/make_streaming_models.py
// (tone encoders over the scripted prediction and joint networks) and audio
// for it.
namespace vokaline::testing {

inline std::filesystem::path unifiedRepository() {
    return std::filesystem::path(VOKALINE_STREAMING_MODELS_DIR) / "UnifiedRepository";
}

// A copy of the repository with files replaced by variants
// ("parakeet_unified_encoder_int8.mlmodelc" -> "OfflineEncoderTripwire", from
// UnifiedVariants or else the streaming fixtures' own bundles) or removed ("").
class UnifiedModelFolder {
public:
    explicit UnifiedModelFolder(std::initializer_list<std::pair<std::string, std::string>> changes = {}) {
        namespace fs = std::filesystem;
        fs::copy(unifiedRepository(), path(), fs::copy_options::recursive);
        const fs::path fixtures(VOKALINE_STREAMING_MODELS_DIR);
        for (const auto& [file, variant] : changes) {
            fs::remove_all(path() / file);
            if (variant.empty()) continue;
            const fs::path bundle = fixtures / "UnifiedVariants" / (variant + ".mlmodelc");
            fs::copy(fs::exists(bundle) ? bundle : fixtures / (variant + ".mlmodelc"), path() / file,
                     fs::copy_options::recursive);
        }
    }
    std::filesystem::path path() const { return temporary.path() / "parakeet-unified-en-0.6b"; }

private:
    lorvane::testing::TemporaryFolder temporary;
};

// The unified token of each of ToneScript's tones; the last is the token the failing fixtures trip on.
inline constexpr std::array<int, 8> unifiedToneTokens = {300, 301, 302, 303, 304, 305, 25, 77};
inline constexpr size_t trapTone = 7;

inline std::vector<int> unifiedTokensOf(const std::vector<int>& tones) {
    std::vector<int> tokens;
    for (const int tone : tones) tokens.push_back(unifiedToneTokens[static_cast<size_t>(tone)]);
    return tokens;
}

// The text the repository's vocabulary gives the tokens.
inline std::string unifiedTextOf(const std::vector<int>& tokens) {
    const Tokenizer tokenizer(unifiedRepository() / "vocab.json");
    return tokenizer.decode(std::vector<int64_t>(tokens.begin(), tokens.end()));
}

// `seconds` of silence with tones (indices into ToneScript::frequencies) at the given frames.
inline std::vector<float> tonesAt(double seconds, const std::vector<std::pair<size_t, size_t>>& frameAndTone) {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000), 0.0f);
    for (const auto& [frame, tone] : frameAndTone) ToneScript::place(samples, frame, tone);
    return samples;
}

}  // namespace vokaline::testing
