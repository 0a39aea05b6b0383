#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vokaline {

// The engine's acoustic configuration, as the repository's "tts.json" gives it:
//   {"ae": {"sample_rate": 44100, "base_chunk_size": 512},
//    "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}}
// One latent frame covers baseChunkSize × chunkCompressFactor samples and has
// chunkCompressFactor × latentDim channels.
struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = 0;
        std::int64_t baseChunkSize = 0;

        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 0;
        std::int64_t latentDim = 0;

        bool operator==(const TTLConfig&) const = default;
    };

    // Every value must lie in 1…maximumValue: a zero would divide by zero and
    // a huge one would size the latent without bound.
    static constexpr std::int64_t maximumValue = 1'000'000;

    // 44100 / 512 / 6 / 24.
    static const Supertonic3Config defaults;

    AEConfig ae;
    TTLConfig ttl;

    bool operator==(const Supertonic3Config&) const = default;

    // All six keys are required, each an integer by the JSON reader's rule and
    // within range; other members are ignored. Throws platform::DecodingError
    // naming the key path.
    static Supertonic3Config fromJSON(const nlohmann::json& json, const std::string& path = {});
    nlohmann::json toJSON() const;
};

}  // namespace vokaline
