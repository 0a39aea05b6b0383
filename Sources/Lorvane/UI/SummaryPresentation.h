#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <optional>
#include <string>

namespace lorvane {

struct TranscriptRecord;

// What the summary pane presents of a record, from its structured summary or
// else its flat one. For now no record has a presentation yet, so copying the
// summary falls back to the transcript's plain text.
class SummaryPresentation {
public:
    // None when the record has nothing to present.
    static std::optional<SummaryPresentation> make(const TranscriptRecord& record, InterfaceLanguage language);

    // The presentation as plain text, for copying.
    std::string plainText() const;

private:
    SummaryPresentation() = default;
};

}  // namespace lorvane
