#pragma once

#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsKVCacheState.h"

#include <array>

namespace vokaline {

class SeededRNG;

namespace PocketTtsSynthesizer {

using Latent = std::array<float, 32>;

// The engine's Gaussian noise for one frame: for each of the 32 values, u1
// from [1.4e−45, 1] then u2 from [0, 1], and √temperature × (√(−2 ln u1) ×
// cos(6.283185 × u2)) in single precision. Consumes 64 uniform draws.
Latent flowNoise(float temperature, SeededRNG& rng);

// The frame's latent: the flow decoder run on the first 1024 values of the
// flow-LM output and fresh noise. Reads "latent_final", or the first output
// name when the model has none by that name.
Latent flowDecode(const coreml::MLMultiArray& transformerOut, float temperature, const coreml::MLModel& model,
                  SeededRNG& rng);

// The first `count` logical elements of a model output as floats, whatever
// its type and layout; processingFailed("<what> has <n> values, expected
// <count>") when it holds fewer.
std::vector<float> readFloatArray(const coreml::MLMultiArray& array, std::int64_t count, const std::string& what);

}  // namespace PocketTtsSynthesizer
}  // namespace vokaline
