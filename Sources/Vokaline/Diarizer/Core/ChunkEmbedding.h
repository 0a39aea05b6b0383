#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vokaline {

// One embedding per analysis window and local speaker, with the speaker the
// clustering gave it.
struct ChunkEmbedding {
    std::string speakerId;
    int64_t chunkIndex = 0;
    int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    // The seven fields under their own names; reading needs all of them.
    nlohmann::json toJSON() const;
    static ChunkEmbedding fromJSON(const nlohmann::json& json, const std::string& path = {});

    friend bool operator==(const ChunkEmbedding&, const ChunkEmbedding&) = default;
};

}  // namespace vokaline
