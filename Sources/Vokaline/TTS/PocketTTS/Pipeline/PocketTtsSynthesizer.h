#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesisOutput.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstdint>
#include <optional>
#include <string>

// The synthesis entry points. Each reads the model store bound on the calling
// thread (withModelStore) and throws PocketTTSError::processingFailed("PocketTtsSynthesizer
// requires a model store context.") when none is bound; a missing model, key
// set or folder of the store is PocketTTSError::modelNotFound with the store's
// text. Everything a producer needs is handed to it when it is made, so the
// frames come on without the binding. An absent seed takes 64 bits of kernel randomness.
namespace vokaline::PocketTtsSynthesizer {

// A started session on the stateful engine (the aneState placement), for the
// one voice. Throws processingFailed when the platform has no stateful model
// support, else the first of constants, state models, audio decoder, its keys
// and the pack's folder that the store lacks.
PocketTtsSession::Started makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                           std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                           std::int64_t maxTokensPerChunk);

// The frames of `text`, returned before any exists and produced on a task of
// their own: the streaming generator on gpu and ane, a one-text state session
// on aneState (its frames carry the utterance index). Later errors end the
// stream; a reader that stops reading ends the production.
FrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                float temperature = PocketTtsConstants::temperature,
                                std::optional<std::uint64_t> seed = std::nullopt,
                                std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                PocketTtsLanguage language = PocketTtsLanguage::english);
// The same with a voice the store has or fetches by name.
FrameStream synthesizeStreaming(const std::string& text, const std::string& voice,
                                float temperature = PocketTtsConstants::temperature,
                                std::optional<std::uint64_t> seed = std::nullopt,
                                std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                PocketTtsLanguage language = PocketTtsLanguage::english);

// The whole utterance: the stream read to its end (its error is thrown, nothing
// partial), de-essed on request (rumble below 80 Hz, a 6 kHz shelf at −3 dB),
// and wrapped as a peak-normalised 24 kHz WAV image; `samples` stay unnormalised.
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                           float temperature = PocketTtsConstants::temperature,
                           std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                           std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                           PocketTtsLanguage language = PocketTtsLanguage::english);
SynthesisResult synthesize(const std::string& text, const std::string& voice,
                           float temperature = PocketTtsConstants::temperature,
                           std::optional<std::uint64_t> seed = std::nullopt, bool deEss = false,
                           std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                           PocketTtsLanguage language = PocketTtsLanguage::english);

}  // namespace vokaline::PocketTtsSynthesizer
