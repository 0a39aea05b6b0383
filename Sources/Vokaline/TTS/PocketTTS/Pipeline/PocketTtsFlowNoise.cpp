// Built with -ffp-contract=off: the noise must round after every operation,
// so that one seed gives one noise sequence on every machine.
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoder.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include <cmath>

namespace vokaline::PocketTtsSynthesizer {

Latent flowNoise(float temperature, SeededRNG& rng) {
    constexpr float smallestSubnormal = 1.4e-45f;
    constexpr float twoPi = 6.283185f;
    const float sigma = std::sqrt(temperature);
    Latent noise;
    for (float& value : noise) {
        const float u1 = rng.nextFloat(smallestSubnormal);
        const float u2 = rng.nextFloat(0.0f);
        const float radius = std::sqrt(-2.0f * std::log(u1));
        const float gaussian = radius * std::cos(twoPi * u2);
        value = sigma * gaussian;
    }
    return noise;
}

}  // namespace vokaline::PocketTtsSynthesizer
