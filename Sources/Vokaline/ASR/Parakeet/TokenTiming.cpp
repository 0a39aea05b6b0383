/*
 * Writes a token timing as a JSON object keyed by the field names, with the float confidence in
 * its shortest double form. Reading one back checks the id's range before narrowing it.
 */
#include "Vokaline/ASR/Parakeet/TokenTiming.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <limits>

namespace vokaline {

nlohmann::json TokenTiming::toJSON() const {
    return nlohmann::json{{"token", token},
                          {"tokenId", tokenId},
                          {"startTime", startTime},
                          {"endTime", endTime},
                          {"confidence", platform::json::shortestDouble(confidence)}};
}

TokenTiming TokenTiming::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const int64_t id = reader.integer("tokenId");
    // The reader yields 64-bit integers, so larger ids would not survive the cast to int.
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
        reader.fail("tokenId", "integer out of range");
    return {reader.string("token"), static_cast<int>(id), reader.number("startTime"), reader.number("endTime"),
            static_cast<float>(reader.number("confidence"))};
}

}  // namespace vokaline
