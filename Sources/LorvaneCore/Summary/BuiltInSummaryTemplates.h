#pragma once

#include "LorvaneCore/Summary/SummaryTemplate.h"

#include <vector>

namespace lorvane {

// The six summary templates the program ships: a meeting, a lecture, an
// interview, a job interview, a plain summary (rubric layouts) and the digest
// (thematic, the default). Built once, read-only, safe from any thread.
struct BuiltInSummaryTemplates {
    static const SummaryTemplate& meeting();
    static const SummaryTemplate& lecture();
    static const SummaryTemplate& interview();
    static const SummaryTemplate& hiring();
    static const SummaryTemplate& plain();
    static const SummaryTemplate& digest();

    // In listing order: meeting, digest, lecture, interview, hiring, plain.
    static const std::vector<SummaryTemplate>& all();
};

}  // namespace lorvane
