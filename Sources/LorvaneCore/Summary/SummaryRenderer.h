#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <cstddef>
#include <string>

namespace lorvane {

struct StructuredSummary;

// A structured summary as text: Markdown for the exports and the clipboard,
// and a short plain preview. Pure functions; nothing is validated (a quote
// index outside the list is skipped).
namespace SummaryRenderer {

// Title, subtitle, tags, overview, the sections with their items and body
// blocks, the checklist, the quotes no block showed, and the closing note;
// lines joined with "\n", no final line feed. Callers leave out empty
// summaries themselves.
std::string markdown(const StructuredSummary& summary, bool includeTimecodes, InterfaceLanguage language);

// The overview and the items of each section under its upper-cased title, cut
// to at most `limit` characters (the last one "…" when cut). limit >= 1.
std::string plainPreview(const StructuredSummary& summary, size_t limit);

}  // namespace SummaryRenderer

}  // namespace lorvane
