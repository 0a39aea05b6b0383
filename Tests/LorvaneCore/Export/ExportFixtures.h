#pragma once

#include "LorvaneCore/Transcript/Transcript.h"
#include "Transcript/TranscriptFixtures.h"

#include <string>
#include <vector>

namespace lorvane::testing {

// A summary with an overview, tags, three sections (decisions with assignees
// and dues, a plain list, a section with callouts of both kinds and quote
// blocks in and out of range), two quotes, a checklist of two groups.
StructuredSummary richSummary();

// Whether `text` holds `needle`.
inline bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

}  // namespace lorvane::testing
