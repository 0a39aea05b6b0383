#pragma once

#include "LorvaneCore/Summary/SummaryAnswer.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class LLMClient;

// Keeps only the model's quotes that stand word for word in the transcript,
// replacing each by the transcript's own words with their range, start time
// and speaker; asks the model once for a readable wording of the survivors;
// and decides which speaker names the model proposed are taken.
struct QuoteVerification {
    struct Verified {
        size_t source;  // index into the raw quotes
        StructuredSummary::Quote quote;
    };

    // The quote's normal form: split at U+0020, each piece in form C, lower
    // case, "ё" as "е", only letters, marks and digits kept; empty pieces go.
    static std::vector<std::string> normalized(std::string_view text);
    // One word's normal form (not split; may be empty).
    static std::string normalizedWord(std::string_view word);

    // The first run of the segment's words whose normal forms equal the tokens.
    static std::optional<StructuredSummary::Quote> locate(const std::vector<std::string>& tokens,
                                                          const TranscriptSegment& segment,
                                                          const Transcript& transcript);
    // Each raw quote of at least three tokens, looked for in its paragraph p,
    // then p − 1, then p + 1; one not found is dropped with a log line.
    static std::vector<Verified> verified(const std::vector<RawQuote>& quotes, const Transcript& transcript);
    static std::vector<StructuredSummary::Quote> verifiedQuotes(const std::vector<RawQuote>& quotes,
                                                                const Transcript& transcript);

    // The proposed names for speakers the transcript has, trimmed, at most 40
    // characters, and not a placeholder such as "unknown" or "—".
    static std::map<std::string, std::string> acceptedNames(const std::map<std::string, std::string>& proposed,
                                                            const Transcript& transcript);

    // One request for readable wordings (stored in `polished`). Never fails: a
    // failed or unusable answer leaves the quotes verbatim and says so in the log.
    static std::vector<StructuredSummary::Quote> polished(std::vector<StructuredSummary::Quote> quotes,
                                                          const LLMClient& client, std::stop_token stop = {});
    // Quotes whose speaker label is a key of `names` get the name.
    static std::vector<StructuredSummary::Quote> signedWithNames(std::vector<StructuredSummary::Quote> quotes,
                                                                 const std::map<std::string, std::string>& names);

    // The editor prompt of the polishing request.
    static const std::string& editorPrompt();
};

}  // namespace lorvane
