#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vokaline {

// A voice to speak with: either conditioning vectors to prefill (a cloned
// voice) or the cache state they leave behind (a shipped voice file).
struct PocketTtsVoiceData {
    // promptLength vectors of 1024 values, one after another; empty for a voice file.
    std::vector<float> audioPrompt;
    std::int64_t promptLength = 0;
    // Present for a voice read from a voice file, absent for a cloned voice.
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

}  // namespace vokaline
