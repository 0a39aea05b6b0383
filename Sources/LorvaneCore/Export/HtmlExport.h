#pragma once

#include <string>

namespace lorvane {
class Transcript;
struct ExportOptions;
}  // namespace lorvane

namespace lorvane::TranscriptExporter {

// The transcript as one self-contained web page: a header with title, date and
// key figures, the structured summary (when asked for and present) and the
// transcript. Fixed texts follow options.language. Never fails.
std::string html(const Transcript& transcript, const ExportOptions& options);

}  // namespace lorvane::TranscriptExporter
