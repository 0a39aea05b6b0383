#pragma once

#include <string>

namespace lorvane {
class Transcript;
struct ExportOptions;
}  // namespace lorvane

namespace lorvane::TranscriptExporter {

// The transcript as Markdown: a header with title, length, processing date,
// recognition speed and speaker count; the structured summary (else the flat
// one); then the readable text or the paragraphs with speaker names and time
// codes, as the options ask. Fixed texts follow options.language. Never fails.
std::string markdown(const Transcript& transcript, const ExportOptions& options);

}  // namespace lorvane::TranscriptExporter
