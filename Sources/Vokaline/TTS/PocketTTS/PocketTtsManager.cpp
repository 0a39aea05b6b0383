/*
 * Forwards each request either to the shared model store or to the synthesizer functions. The
 * mutex guards only the ready flag and the default voice name. A call checks readiness and copies
 * the voice name under the lock, then releases it before withModelStore runs the work, so long
 * syntheses never hold the lock. Cloning, saving and loading voices skip the readiness check:
 * cloning asks the store to load its encoder, while save and load go straight to
 * PocketTtsVoiceCloner's file format.
 */
#include "Vokaline/TTS/PocketTTS/PocketTtsManager.h"

#include "Platform/Files/PrivateFiles.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

#include <string_view>

namespace vokaline {

namespace fs = std::filesystem;
using PocketTtsSynthesizer::withModelStore;

PocketTtsManager::PocketTtsManager(PocketTtsLanguage language, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, std::optional<fs::path> directory,
                                   std::string defaultVoice)
    : language_(language),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement)),
      defaultVoice_(std::move(defaultVoice)) {}

// Locked because initialize() and cleanup() may write the flag from other threads.
bool PocketTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return isInitialized_;
}

// The load runs without the mutex, so other calls are not blocked meanwhile; the flag is set only
// after it returns.
void PocketTtsManager::initialize() {
    // The store loads all or nothing, so a failure leaves nothing half-ready to retry over.
    modelStore_->loadIfNeeded();
    {
        const std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

void PocketTtsManager::requireReady() const {
    const std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// The check and the read of the default share one lock, so the name matches the readiness seen.
// The name is returned as a copy, so a later setDefaultVoice cannot change a call already under
// way.
std::string PocketTtsManager::readyVoice(const std::optional<std::string>& voice) const {
    const std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice ? *voice : defaultVoice_;
}

// Goes through the detailed path and keeps only the WAV bytes.
std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

// Given voice data, only readiness is checked; no voice name is resolved through the store.
std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk) {
    requireReady();
    return withModelStore(*modelStore_,
                          [&] {
                              return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss,
                                                                      maxTokensPerChunk, language_);
                          })
        .audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           std::int64_t maxTokensPerChunk) {
    // Resolved before the store is bound, so a not-ready manager throws before any model work
    // starts.
    const std::string name = readyVoice(voice);
    return withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk,
                                                language_);
    });
}

// Same name resolution as the one-shot call; the stream returned carries the production forward.
PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                        const std::optional<std::string>& voice,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    const std::string name = readyVoice(voice);
    return withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk,
                                                         language_);
    });
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                        const PocketTtsVoiceData& voiceData,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk) {
    requireReady();
    return withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk,
                                                         language_);
    });
}

PocketTtsSession::Started PocketTtsManager::makeSession(const std::optional<std::string>& voice, float temperature,
                                                        std::optional<std::uint64_t> seed) {
    const std::string name = readyVoice(voice);
    // The voice comes first: its error before anything the session reads.
    const PocketTtsVoiceData voiceData = modelStore_->voiceData(name);
    // Both makeSession overloads converge here once the voice data is at hand.
    return buildSession(voiceData, temperature, seed);
}

PocketTtsSession::Started PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                        std::optional<std::uint64_t> seed) {
    requireReady();
    return buildSession(voiceData, temperature, seed);
}

// The seed is passed through as given; with the same seed the session's noise repeats.
PocketTtsSession::Started PocketTtsManager::buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed) {
    return withModelStore(*modelStore_,
                          [&] { return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputPath,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk) {
    // Nothing touches the output until the audio exists; the write then
    // replaces it in one rename, so a failure anywhere leaves the old file.
    const std::vector<std::uint8_t> audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
    platform::writeFileAtomically(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
                                  outputPath, 0666);
    // Only the file name is logged, not the full path.
    logger_.notice("Saved synthesized audio to: " + outputPath.filename().string());
}

// Takes effect for every call whose readyVoice runs after this one.
void PocketTtsManager::setDefaultVoice(std::string voice) {
    const std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Only the flag changes; calls already past their readiness check run on.
void PocketTtsManager::cleanup() {
    const std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// Not gated on readiness; the answer comes wholly from the store.
bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

// Neither step takes the mutex or checks isInitialized_, so cloning works before initialize().
PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

// Const and lock-free: the file format belongs to PocketTtsVoiceCloner and the store is not
// involved.
void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) const {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

// Clones first, so a failed clone writes nothing; if the save throws, the cloned voice is not
// returned.
PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& voiceFile) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    saveClonedVoice(voice, voiceFile);
    return voice;
}

// Reads with the cloner's size checks; the store is not consulted.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) const {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace vokaline
