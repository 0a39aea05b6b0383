/*
 * Stores one embedding with the segment and time it belongs to, normalising the vector in the
 * public constructor and converting to and from JSON. The private default constructor lets
 * `fromJSON` assign fields directly, so a read-back embedding keeps exactly the values in the
 * document.
 */
#include "Vokaline/Diarizer/Core/RawEmbedding.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"

namespace vokaline {

// The vector is normalised once here, before it is stored.
RawEmbedding::RawEmbedding(platform::UUID segmentId, const std::vector<float>& embedding, platform::Date timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

nlohmann::json RawEmbedding::toJSON() const {
    return nlohmann::json{{"segmentId", segmentId.string()},
                          {"embedding", platform::json::shortestDoubles(embedding)},
                          {"timestamp", platform::json::dateString(timestamp)}};
}

RawEmbedding RawEmbedding::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    RawEmbedding raw;
    raw.segmentId = reader.uuid("segmentId");
    raw.embedding = reader.floats("embedding");
    raw.timestamp = reader.date("timestamp");
    return raw;
}

}  // namespace vokaline
