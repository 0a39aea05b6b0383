#pragma once

#include "LorvaneCore/Transcript/Transcript.h"
#include "LorvaneCore/Transcript/TranscriptSummary.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace lorvane {

class LLMClient;

// Asks the model for a flat summary (overview, key points, action items, open
// questions) as one JSON object. One request, no cache; a text over 60000
// characters loses its middle.
struct TranscriptSummarizer {
    static constexpr size_t maxCharacters = 60000;
    static const std::string& systemPrompt();

    // An empty transcript gives an empty summary without a request; an
    // unusable answer fails with LLMError::malformedResponse.
    static TranscriptSummary summarize(const Transcript& transcript, const LLMClient& client,
                                       std::stop_token stop = {});
    // The paragraphs with a speaker's name where the speaker changes.
    static std::string preparedText(const Transcript& transcript);
    static std::optional<TranscriptSummary> parse(std::string_view answer);
};

}  // namespace lorvane
