#pragma once

#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Summary/SummaryBlocks.h"
#include "LorvaneCore/Summary/SummaryTemplate.h"
#include "LorvaneCore/Summary/UserProfile.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

namespace lorvane {

class LLMClient;

// Turns a transcript into a template-driven StructuredSummary: the template's
// prompt (plus the block exclusions of a thematic template, the request for
// speaker names and the user's profile) and the numbered paragraphs go to the
// model in one request, or, beyond 60000 characters, in parts asked all at
// once and merged by a second request. The answer is read leniently, its
// quotes are kept only when found in the words (then polished), and paragraph
// numbers become times. Reads no settings: the caller passes the summary
// blocks with the template, the profile and the glossary.
struct SummaryBuilder {
    static constexpr size_t charactersPerRequest = 60000;
    static constexpr double temperature = 0.2;

    struct Built {
        StructuredSummary summary;
        std::map<std::string, std::string> speakerNames;  // accepted names the model found, by speaker id
    };

    // Fails with LLMError::malformedResponse("в записи нет текста") for a
    // transcript without paragraphs (nothing is sent), with
    // malformedResponse("ожидался JSON с полями overview и разделами шаблона")
    // for an unusable answer, and with the client's own failures.
    // `blocks` shapes the prompt of a thematic template only.
    static Built build(const Transcript& transcript, const SummaryTemplate& summaryTemplate, const UserProfile& profile,
                       const std::vector<GlossaryTerm>& glossary, SummaryBlocks blocks, const LLMClient& client,
                       const std::string& model, std::stop_token stop = {});

    // "[n] " + the speaker's label and ": " where the speaker changes + the
    // paragraph's polished text or its text; paragraphs joined by blank lines.
    static std::string numberedText(const std::vector<TranscriptSegment>& segments, const Transcript& transcript);
    // The request for speaker names; "" with fewer than two speakers.
    static std::string speakersPrompt(const Transcript& transcript);
    // Cuts at blank lines into parts of at most `limit` characters (separators
    // not counted; a longer piece stands alone).
    static std::vector<std::string> split(const std::string& text, size_t limit);
    // The merged answer of the parts' answers.
    static std::string buildInTwoPasses(const std::string& numbered, const std::string& prompt, const LLMClient& client,
                                        std::stop_token stop = {});
};

}  // namespace lorvane
