#pragma once

#include <string>

namespace lorvane {
class Transcript;
}

namespace lorvane::TranscriptExporter {

// The transcript's own JSON in the program's file style (pretty, sorted keys,
// "/" unescaped, ISO 8601 dates), without a final line feed. Throws
// platform::json::EncodingError when the transcript holds a NaN or an infinity.
std::string json(const Transcript& transcript);

}  // namespace lorvane::TranscriptExporter
