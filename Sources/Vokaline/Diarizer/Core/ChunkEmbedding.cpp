/*
 * Converts a ChunkEmbedding to JSON and back, reading each field by name through JsonReader under
 * the given path.
 */
#include "Vokaline/Diarizer/Core/ChunkEmbedding.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

namespace vokaline {

// embedding256 goes through shortestDoubles, while rho128 is written as it is.
nlohmann::json ChunkEmbedding::toJSON() const {
    return nlohmann::json{{"speakerId", speakerId},
                          {"chunkIndex", chunkIndex},
                          {"speakerIndex", speakerIndex},
                          {"startTimeSeconds", startTimeSeconds},
                          {"endTimeSeconds", endTimeSeconds},
                          {"embedding256", platform::json::shortestDoubles(embedding256)},
                          {"rho128", rho128}};
}

// The brace list initializes the aggregate by position, so it must follow the struct's field
// order.
ChunkEmbedding ChunkEmbedding::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("speakerId"),        reader.integer("chunkIndex"),    reader.integer("speakerIndex"),
            reader.number("startTimeSeconds"), reader.number("endTimeSeconds"), reader.floats("embedding256"),
            reader.doubles("rho128")};
}

}  // namespace vokaline
