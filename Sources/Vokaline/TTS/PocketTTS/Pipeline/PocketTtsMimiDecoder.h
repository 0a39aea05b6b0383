#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vokaline {

struct PocketTtsMimiKeys;

namespace PocketTtsSynthesizer {

// The streaming audio decoder's state between frames: each state input's current array.
struct MimiState {
    std::map<std::string, SharedArray> tensors;
};

// A new state from the pack's constants_bin/mimi_init_state/<input>.bin
// files (raw little-endian float32, exactly 4 bytes per element); a missing
// or wrong-sized file leaves zeros, a file that cannot be read throws
// platform::PosixError.
MimiState loadMimiInitialState(const std::filesystem::path& pack, const PocketTtsMimiKeys& mimiKeys);

// Decodes one latent frame into 1920 samples and carries the state: every
// mapped state input is fed, and replaced by its paired output afterwards.
std::vector<float> runMimiDecoder(std::span<const float, 32> latent, MimiState& state, const coreml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys);

}  // namespace PocketTtsSynthesizer
}  // namespace vokaline
