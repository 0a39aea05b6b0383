/*
 * Serialises a transcript through its own toJSON and the platform's pretty encoder, adding nothing
 * of its own.
 */
#include "LorvaneCore/Export/JsonExport.h"

#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/JSON/JsonStyle.h"

#include <nlohmann/json.hpp>

namespace lorvane::TranscriptExporter {

std::string json(const Transcript& transcript) { return platform::json::encodePretty(transcript.toJSON()); }

}  // namespace lorvane::TranscriptExporter
