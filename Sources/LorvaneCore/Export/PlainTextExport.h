#pragma once

#include <string>

namespace lorvane {
class Transcript;
struct ExportOptions;
}  // namespace lorvane

namespace lorvane::TranscriptExporter {

// The paragraphs as plain text, separated by blank lines, each prefixed with
// "[time] " and, at a change of speaker, "name: " as the options ask (only
// includeTimecodes and includeSpeakers count). Never fails.
std::string plainText(const Transcript& transcript, const ExportOptions& options);

}  // namespace lorvane::TranscriptExporter
