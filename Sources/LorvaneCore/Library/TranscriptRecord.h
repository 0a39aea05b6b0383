#pragma once

#include "LorvaneCore/Library/RecordOrigin.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/UUID.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace lorvane {

// One entry of the transcript library: the document, where its recording came
// from and who sent it. Its file is named after `id`.
struct TranscriptRecord {
    TranscriptRecord(platform::UUID id, Transcript transcript, std::optional<std::string> sourceURLPath,
                     RecordOrigin origin, std::optional<std::string> senderName = std::nullopt);

    platform::UUID id;
    Transcript transcript;
    std::optional<std::string> sourceURLPath;  // the source recording's path, when known
    RecordOrigin origin;
    std::optional<std::string> senderName;  // the Telegram sender's display name

    platform::Date createdAt() const { return transcript.createdAt(); }
    const std::string& title() const { return transcript.sourceFileName(); }

    // {"id" (upper case), "origin", "senderName"?, "sourceURLPath"?, "transcript"}.
    // Reading requires "id" (any letter case) and "transcript"; a missing or
    // null "origin" reads as local, an unknown one fails; other keys are ignored.
    // Writing throws platform::json::EncodingError for a non-finite number.
    nlohmann::json toJSON() const;
    static TranscriptRecord fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace lorvane
