#pragma once

#include "Platform/Date.h"
#include "Platform/UUID.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vokaline {

// One stored speaker embedding, normalised when made, with the segment it came from.
struct RawEmbedding {
    RawEmbedding(platform::UUID segmentId, const std::vector<float>& embedding, platform::Date timestamp);

    platform::UUID segmentId;
    std::vector<float> embedding;
    platform::Date timestamp;

    // {"segmentId", "embedding", "timestamp"}; reading needs all three and normalises nothing.
    nlohmann::json toJSON() const;
    static RawEmbedding fromJSON(const nlohmann::json& json, const std::string& path = {});

    friend bool operator==(const RawEmbedding&, const RawEmbedding&) = default;

private:
    RawEmbedding() = default;
};

}  // namespace vokaline
