/*
 * Moves each constructor argument into its field and derives paragraphs when none are given. Also
 * computes the speed ratio and groups per-word speaker identifiers into spans.
 */
#include "LorvaneCore/Transcript/Transcript.h"

#include "LorvaneCore/Transcript/TranscriptAssembly.h"

namespace lorvane {

Transcript::Transcript(std::string sourceFileName, double durationSeconds, TranscriptionLanguage language,
                       platform::Date createdAt, double processingSeconds, double recognitionSeconds,
                       std::vector<TranscriptWord> words, std::vector<SpeakerSpan> speakers,
                       std::vector<ParagraphSpan> paragraphs, std::vector<PolishedSpan> polished,
                       std::vector<GlossarySpan> glossary, SpeakerNames speakerNames,
                       std::optional<TranscriptSummary> summary, std::optional<StructuredSummary> structuredSummary,
                       std::optional<ReadableVersion> readable)
    : sourceFileName_(std::move(sourceFileName)),
      durationSeconds_(durationSeconds),
      language_(language),
      createdAt_(createdAt),
      processingSeconds_(processingSeconds),
      recognitionSeconds_(recognitionSeconds),
      words_(std::move(words)),
      speakers_(std::move(speakers)),
      paragraphs_(std::move(paragraphs)),
      polished_(std::move(polished)),
      glossary_(std::move(glossary)),
      speakerNames_(std::move(speakerNames)),
      summary_(std::move(summary)),
      structuredSummary_(std::move(structuredSummary)),
      readable_(std::move(readable)) {
    // Runs in the body, after every member is initialised, and reads the members because the
    // parameters have already been moved from.
    if (paragraphs_.empty()) paragraphs_ = TranscriptAssembly::makeParagraphs(words_, speakers_);
}

std::optional<double> Transcript::realtimeFactor() const {
    // Both values must be positive, so a zero recognition time never divides; e.g. 600 s of audio
    // recognised in 30 s gives 20.
    if (durationSeconds_ > 0 && recognitionSeconds_ > 0) return durationSeconds_ / recognitionSeconds_;
    return std::nullopt;
}

std::vector<SpeakerSpan> Transcript::speakerSpans(const std::vector<std::optional<std::string>>& wordLevel) {
    std::vector<SpeakerSpan> spans;
    // Points into wordLevel's own elements, which are not changed during the loop; closeRun copies
    // the string into the span.
    const std::string* current = nullptr;
    int64_t runStart = 0;
    const auto closeRun = [&](int64_t last) {
        spans.push_back(SpeakerSpan{WordRange(runStart, last), *current});
        current = nullptr;
    };
    for (size_t index = 0; index < wordLevel.size(); ++index) {
        const auto& speaker = wordLevel[index];
        const int64_t i = static_cast<int64_t>(index);
        // An equal identifier extends the run; a different one or an absent one closes it below.
        if (current && speaker && *speaker == *current) continue;
        // The run ends on the word before this one; an absent speaker then leaves current null, so
        // the next present word starts a new run. E.g. ["A","A",absent,"B","A"] gives A[0,1],
        // B[3,3], A[4,4].
        if (current) closeRun(i - 1);
        if (speaker) {
            current = &*speaker;
            runStart = i;
        }
    }
    // Closes a run still open at the last word.
    if (current) closeRun(static_cast<int64_t>(wordLevel.size()) - 1);
    return spans;
}

}  // namespace lorvane
