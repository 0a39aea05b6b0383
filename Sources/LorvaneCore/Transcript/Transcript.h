#pragma once

#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Transcript/GlossarySpan.h"
#include "LorvaneCore/Transcript/ParagraphSpan.h"
#include "LorvaneCore/Transcript/PolishedSpan.h"
#include "LorvaneCore/Transcript/ReadableVersion.h"
#include "LorvaneCore/Transcript/SpeakerSpan.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/TranscriptSegment.h"
#include "LorvaneCore/Transcript/TranscriptSummary.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"
#include "Platform/Date.h"

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// The transcript document: an immutable list of timed words with layers of
// spans over inclusive word ranges (speakers, paragraphs, polished text,
// glossary hits), the speaker names, the summaries and the readable version.
// A value: every copy is independent. It has no equality of its own.
class Transcript {
public:
    static constexpr int64_t currentSchemaVersion = 1;

    using SpeakerNames = std::map<std::string, std::string>;

    // Sets schemaVersion to currentSchemaVersion; an empty paragraph list is
    // replaced by TranscriptAssembly::makeParagraphs(words, speakers).
    Transcript(std::string sourceFileName, double durationSeconds, TranscriptionLanguage language,
               platform::Date createdAt, double processingSeconds, double recognitionSeconds,
               std::vector<TranscriptWord> words, std::vector<SpeakerSpan> speakers = {},
               std::vector<ParagraphSpan> paragraphs = {}, std::vector<PolishedSpan> polished = {},
               std::vector<GlossarySpan> glossary = {}, SpeakerNames speakerNames = {},
               std::optional<TranscriptSummary> summary = std::nullopt,
               std::optional<StructuredSummary> structuredSummary = std::nullopt,
               std::optional<ReadableVersion> readable = std::nullopt);

    // Writes the current layout (schemaVersion 1, every layer and speakerNames
    // always, summary/structuredSummary/readable only when present, never the
    // older "segments"). Throws platform::json::EncodingError when a number is
    // NaN or infinite.
    nlohmann::json toJSON() const;
    // Reads the current layout or migrates the older one (no "schemaVersion",
    // or one below 1). Throws platform::DecodingError with the key path; logs nothing.
    static Transcript fromJSON(const nlohmann::json& json, const std::string& path = {});

    // Runs of equal present identifiers become spans; an absent one ends a run.
    static std::vector<SpeakerSpan> speakerSpans(const std::vector<std::optional<std::string>>& wordLevel);

    int64_t schemaVersion() const { return schemaVersion_; }
    const std::string& sourceFileName() const { return sourceFileName_; }
    double durationSeconds() const { return durationSeconds_; }
    TranscriptionLanguage language() const { return language_; }
    platform::Date createdAt() const { return createdAt_; }
    double processingSeconds() const { return processingSeconds_; }
    double recognitionSeconds() const { return recognitionSeconds_; }
    const std::vector<TranscriptWord>& words() const { return words_; }

    const std::vector<SpeakerSpan>& speakers() const { return speakers_; }
    void setSpeakers(std::vector<SpeakerSpan> speakers) { speakers_ = std::move(speakers); }
    const std::vector<ParagraphSpan>& paragraphs() const { return paragraphs_; }
    void setParagraphs(std::vector<ParagraphSpan> paragraphs) { paragraphs_ = std::move(paragraphs); }
    const std::vector<PolishedSpan>& polished() const { return polished_; }
    void setPolished(std::vector<PolishedSpan> polished) { polished_ = std::move(polished); }
    const std::vector<GlossarySpan>& glossary() const { return glossary_; }
    void setGlossary(std::vector<GlossarySpan> glossary) { glossary_ = std::move(glossary); }
    const SpeakerNames& speakerNames() const { return speakerNames_; }
    void setSpeakerNames(SpeakerNames speakerNames) { speakerNames_ = std::move(speakerNames); }
    const std::optional<TranscriptSummary>& summary() const { return summary_; }
    void setSummary(std::optional<TranscriptSummary> summary) { summary_ = std::move(summary); }
    const std::optional<StructuredSummary>& structuredSummary() const { return structuredSummary_; }
    void setStructuredSummary(std::optional<StructuredSummary> summary) { structuredSummary_ = std::move(summary); }
    const std::optional<ReadableVersion>& readable() const { return readable_; }
    void setReadable(std::optional<ReadableVersion> readable) { readable_ = std::move(readable); }

    // durationSeconds / recognitionSeconds when both are above 0.
    std::optional<double> realtimeFactor() const;

    // --- Segment view and queries (computed on every call, nothing cached) ---

    // One segment per paragraph span lying within the words, in layer order.
    std::vector<TranscriptSegment> segments() const;
    // Each segment's polished text, else its text, separated by blank lines.
    std::string plainText() const;
    // The first speaker span, in layer order, containing the word index.
    std::optional<std::string> speakerId(int64_t wordIndex) const;
    // The last polished span whose range equals the given one.
    std::optional<std::string> polishedText(const WordRange& range) const;
    // speakerNames' entry, else the identifier itself.
    std::string displayName(const std::string& speakerId) const;
    int64_t speakerCount() const;  // distinct identifiers in the speaker layer
    bool hasSpeakers() const { return !speakers_.empty(); }
    bool hasPolishedText() const { return !polished_.empty(); }

    // --- Layer operations (spans outside the words are dropped silently) ---

    // Replaces the speakers, rebuilds the paragraphs and drops polished spans
    // that no longer match a paragraph (logging how many).
    void applySpeakerLayer(const std::vector<SpeakerSpan>& spans);
    void applyPolishedLayer(const std::vector<PolishedSpan>& spans);
    void applyGlossaryLayer(const std::vector<GlossarySpan>& spans);

private:
    int64_t schemaVersion_ = currentSchemaVersion;
    std::string sourceFileName_;
    double durationSeconds_ = 0;
    TranscriptionLanguage language_ = TranscriptionLanguage::automatic;
    platform::Date createdAt_;
    double processingSeconds_ = 0;
    double recognitionSeconds_ = 0;
    std::vector<TranscriptWord> words_;
    std::vector<SpeakerSpan> speakers_;
    std::vector<ParagraphSpan> paragraphs_;
    std::vector<PolishedSpan> polished_;
    std::vector<GlossarySpan> glossary_;
    SpeakerNames speakerNames_;
    std::optional<TranscriptSummary> summary_;
    std::optional<StructuredSummary> structuredSummary_;
    std::optional<ReadableVersion> readable_;
};

}  // namespace lorvane
