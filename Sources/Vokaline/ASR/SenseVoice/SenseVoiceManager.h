#pragma once

#include "Vokaline/ASR/SenseVoice/SenseVoiceModels.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vokaline {

// Transcription of a whole recording (at most 1800 feature frames of it) with
// the SenseVoice models: a preprocessor and a CTC encoder that also takes a
// language and a text-normalisation code, decoded greedily, with the
// "<|…|>" tags removed. Keeps no state between calls. Log category
// "SenseVoiceManager".
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm);

    // Download (force off), load, and a manager with language 0 and text normalisation 15.
    static std::shared_ptr<SenseVoiceManager> load(
        SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16,
        const DownloadProgressHandler& progressHandler = {});

    const SenseVoiceModels& models() const { return models_; }
    int32_t language() const { return language_; }
    int32_t textNorm() const { return textNorm_; }

    // Reads and converts the whole file to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioFile) const;
    // Audio without a feature frame (empty, or shorter than one analysis
    // window) gives the empty text without running the encoder.
    std::string transcribe(std::span<const float> audio) const;

    // Every "<|…|>" tag removed (a "<|" up to the first "|" after it, when a ">" follows that).
    static std::string removingTags(std::string_view text);

private:
    AppLogger logger_{"SenseVoiceManager"};
    SenseVoiceModels models_;
    int32_t language_;
    int32_t textNorm_;
};

}  // namespace vokaline
