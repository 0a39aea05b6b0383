/*
 * Converts a library record to and from its JSON object. Writing puts the identifier, origin and
 * transcript in every object and adds the source path and sender only when they are set. Reading
 * goes through a reader bound to `path` so that its failures name the key, and the nested
 * transcript is decoded with that object's own reader path.
 */
#include "LorvaneCore/Library/TranscriptRecord.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

TranscriptRecord::TranscriptRecord(platform::UUID id, Transcript transcript, std::optional<std::string> sourceURLPath,
                                   RecordOrigin origin, std::optional<std::string> senderName)
    : id(id),
      transcript(std::move(transcript)),
      sourceURLPath(std::move(sourceURLPath)),
      origin(origin),
      senderName(std::move(senderName)) {}

nlohmann::json TranscriptRecord::toJSON() const {
    nlohmann::json json{{"id", id.string()}, {"origin", rawValue(origin)}, {"transcript", transcript.toJSON()}};
    // An unset optional leaves its key out altogether, so reading the object back gives nullopt
    // again rather than an empty string.
    if (sourceURLPath) json["sourceURLPath"] = *sourceURLPath;
    if (senderName) json["senderName"] = *senderName;
    return json;
}

TranscriptRecord TranscriptRecord::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const platform::UUID id = reader.uuid("id");
    // A record with no "origin" key reads as local; a value that is present but not a known origin
    // is reported through reader.fail instead of falling back to local.
    RecordOrigin origin = RecordOrigin::local;
    if (const auto raw = reader.optionalString("origin")) {
        const auto known = recordOriginFromRawValue(*raw);
        if (!known) reader.fail("origin", "unknown origin \"" + *raw + "\"");
        origin = *known;
    }
    const platform::JsonReader transcript = reader.object("transcript");
    // The transcript is decoded from the nested object with its own path, so its errors point
    // below "transcript" and not at the record.
    return TranscriptRecord(id, Transcript::fromJSON(transcript.json(), transcript.path()),
                            reader.optionalString("sourceURLPath"), origin, reader.optionalString("senderName"));
}

}  // namespace lorvane
