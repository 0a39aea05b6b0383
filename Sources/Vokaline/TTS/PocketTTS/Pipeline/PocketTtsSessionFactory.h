#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstdint>
#include <optional>

namespace vokaline::PocketTtsSynthesizer {

// A started session on the models of the store bound on this thread (see
// withModelStore), its voice conditioned once: a shipped voice from its cache
// snapshot, a cloned one through its BOS-before-voice token and prompt frames
// (one cond_prefill batch when the store has cond_prefill and its keys, one
// cond_step call per token otherwise). The state-model placement gets
// makeStateSession's session. Without a seed the session draws a secure one.
// Throws PocketTTSError: processingFailed when no store is bound or the voice
// cannot be conditioned, modelNotFound for the first item the store lacks;
// model and file errors pass on. On any error no session exists.
PocketTtsSession::Started makeSession(const PocketTtsVoiceData& voiceData,
                                      float temperature = PocketTtsConstants::temperature,
                                      std::optional<std::uint64_t> seed = std::nullopt,
                                      PocketTtsLanguage language = PocketTtsLanguage::english);

}  // namespace vokaline::PocketTtsSynthesizer
