#pragma once

#include "Vokaline/Hub/Catalogue/PocketTtsModelPlacement.h"
#include "Vokaline/Hub/Catalogue/PocketTtsPrecision.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesisOutput.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

class PocketTtsModelStore;

// The PocketTTS engine's entry for one language pack, precision and
// placement. initialize() fetches and loads the pack; then texts become WAV
// bytes (mono, 16-bit, 24000 Hz, peak-normalised), detailed results, frame
// streams, sessions or WAV files. A call without a voice name takes the
// default voice of that moment. Synthesis runs on the calling thread with the
// store bound and no lock held, so other calls go on meanwhile; streams and
// sessions produce on their own tasks. Cloning needs no initialize(). Safe to
// share between threads.
class PocketTtsManager {
public:
    // Loads nothing. `directory` is the cache root ("Models" is added below
    // it); none takes the speech-synthesis cache folder.
    PocketTtsManager(PocketTtsLanguage language, PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice));

    PocketTtsLanguage language() const { return language_; }
    // Whether initialize() succeeded and no cleanup() came after it.
    bool isAvailable() const;

    // Fetches and loads the pack when needed, then the manager is ready. A
    // failure passes on and leaves it as it was; a later call tries again.
    void initialize();

    // Every synthesis call first throws PocketTTSError::modelNotFound("PocketTTS
    // model not initialized") when the manager is not ready; the store's and
    // the synthesizer's errors pass on unchanged. The one-shot, file and
    // streaming calls draw a new seed each.
    std::vector<std::uint8_t> synthesize(const std::string& text,
                                         const std::optional<std::string>& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool deEss = false,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // Returns as soon as the stream exists; errors while it produces end it.
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const PocketTtsVoiceData& voiceData,
        float temperature = PocketTtsConstants::temperature,
        std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // A started session; the same seed gives the same noise. A named voice is
    // loaded before anything else is read.
    PocketTtsSession::Started makeSession(const std::optional<std::string>& voice = std::nullopt,
                                          float temperature = PocketTtsConstants::temperature,
                                          std::optional<std::uint64_t> seed = std::nullopt);
    PocketTtsSession::Started makeSession(const PocketTtsVoiceData& voiceData,
                                          float temperature = PocketTtsConstants::temperature,
                                          std::optional<std::uint64_t> seed = std::nullopt);
    // Synthesizes, then writes the WAV atomically (mode 0666 less the umask):
    // when anything fails, a file already at `outputPath` stays as it was.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputPath,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = false,
                          std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // Any name is taken; an unknown one fails at the next synthesis that uses it.
    void setDefaultVoice(std::string voice);
    // Makes the manager not ready; the store keeps its models.
    void cleanup();

    // Whether the Mimi encoder lies in the repository folder of a loaded pack.
    bool isVoiceCloningAvailable() const;
    // The encoder is fetched and loaded when missing; the cloner's errors pass on.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    // Samples: mono, 24 kHz.
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    // The voice, once it is both cloned and saved.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& voiceFile);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

private:
    // Throws when not ready; otherwise the voice name to use now.
    std::string readyVoice(const std::optional<std::string>& voice) const;
    void requireReady() const;
    PocketTtsSession::Started buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                           std::optional<std::uint64_t> seed);

    const AppLogger logger_{"PocketTtsManager"};
    const PocketTtsLanguage language_;
    const std::shared_ptr<PocketTtsModelStore> modelStore_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace vokaline
