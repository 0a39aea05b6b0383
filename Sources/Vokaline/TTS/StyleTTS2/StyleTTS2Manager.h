#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vokaline {

class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// The StyleTTS2 engine: speaks text, an IPA string or token ids in the manner
// of a reference recording, as mono samples at 24000 Hz. initialize()
// downloads and loads the models, the English G2P model and the lexicon;
// before it (and after cleanup()) every synthesis throws StyleTTS2Error
// notInitialized. Made shared; its fields are guarded and no lock is held
// across a download, a load, phonemizing or a synthesis: each step takes its
// component when it starts, so a cleanup() meanwhile makes the next step fail
// with notInitialized. Every operation blocks its caller's thread. Equal
// inputs and an equal noise seed give equal samples.
class StyleTTS2Manager {
public:
    // With no directory the models go to the default cache root.
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits);
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager&) = delete;
    StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

    // A ready manager, or the error of its initialize().
    static std::shared_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               coreml::MLComputeUnits computeUnits);

    bool isAvailable() const;

    // Returns at once when ready. A failure leaves the manager unavailable;
    // the next call starts over with a new store.
    void initialize();

    // Text: phonemized, cut into pieces of at most 255 phoneme characters, each
    // synthesized with the same reference and seed and joined end to end.
    std::vector<float> synthesizeText(std::string_view text, const std::filesystem::path& referenceAudio,
                                      std::uint64_t noiseSeed, float alpha = StyleTTS2Constants::defaultAlpha,
                                      float beta = StyleTTS2Constants::defaultBeta);
    // An IPA string, encoded whole (after the pad) and synthesized in one piece.
    std::vector<float> synthesizeIPA(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                     std::uint64_t noiseSeed, float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta);
    // Token ids as given (no pad added).
    std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                        const std::filesystem::path& referenceAudio, std::uint64_t noiseSeed,
                                        float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta);
    // Token ids with a reference mel of 80 × frames values (band-major).
    std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                        int referenceMelFrames, std::uint64_t noiseSeed,
                                        float alpha = StyleTTS2Constants::defaultAlpha,
                                        float beta = StyleTTS2Constants::defaultBeta);

    // The reference mel of a recording (resampled to 24 kHz), for reuse with
    // the last form. StyleTTS2Error unsupportedReferenceAudio when the file
    // cannot be read as audio.
    StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& recording);

    // Releases the store's models and every component.
    void cleanup();

private:
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer() const;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor() const;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer() const;
    StyleTTS2MelExtractor::Result loadReference(const StyleTTS2MelExtractor& extractor,
                                                const std::filesystem::path& recording) const;
    // The recording's mel; unsupportedReferenceAudio when it has no frames.
    StyleTTS2MelExtractor::Result usableReference(const StyleTTS2MelExtractor& extractor,
                                                  const std::filesystem::path& recording) const;
    std::vector<float> synthesizeWithReference(std::span<const std::int32_t> tokenIds,
                                               const std::filesystem::path& referenceAudio, std::uint64_t noiseSeed,
                                               float alpha, float beta);

    const AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const coreml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace vokaline
