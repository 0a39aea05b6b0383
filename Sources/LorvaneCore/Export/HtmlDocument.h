#pragma once

#include <string>
#include <string_view>

namespace lorvane::TranscriptExporter {

// The whole page around `body`: doctype, head with the escaped title, the
// embedded fonts and the stylesheet, and the sheet that holds the body. The
// page's language is "ru" whatever the interface language; no line feed after
// the closing html tag.
std::string document(std::string_view title, std::string_view body);

}  // namespace lorvane::TranscriptExporter
