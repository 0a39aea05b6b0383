#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <cstddef>
#include <string>
#include <vector>

namespace lorvane::testing {

// A summary of every kind of block: a thematic section with Markdown
// paragraphs, callouts of both kinds and quotes with and without speaker and
// polished wording; points with and without times; three assignments; tags
// and a checklist.
StructuredSummary thematicSummary();

// A flat summary with decisions, assignments and open questions.
TranscriptSummary flatSummary();

// A transcript of `count` paragraphs of 8 to 32 words each, spoken in turn by
// two speakers (one named), a word every 0.1 s: 5,000 paragraphs last about
// three hours.
Transcript longTranscript(size_t count);

// A section with these items and body blocks.
StructuredSummary::Section section(std::string title, std::vector<StructuredSummary::Section::Item> items,
                                   std::vector<StructuredSummary::Block> body = {});

// A record of this transcript, made now.
TranscriptRecord recordOf(Transcript transcript);

}  // namespace lorvane::testing
