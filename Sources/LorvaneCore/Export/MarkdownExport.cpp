/*
 * Builds the Markdown export line by line. markdown() binds a MarkdownLines to the options and
 * runs its header, summary and text steps in that fixed order as the options allow. It then hands
 * the lines to finishedTextDocument, which joins them and trims the outer blank lines. Each step
 * appends whole lines, with empty strings as blank lines. The summary step also writes the rule
 * and heading that open the transcript part, so addText adds no heading of its own.
 */
#include "LorvaneCore/Export/MarkdownExport.h"

#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlDate.h"
#include "LorvaneCore/Export/TextDocument.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <cstdio>

namespace lorvane::TranscriptExporter {

namespace {

class MarkdownLines {
public:
    // Keeps a reference, not a copy, so the builder must not outlive the options it was given.
    explicit MarkdownLines(const ExportOptions& options) : options_(options) {}

    std::string text(std::string_view russian, std::string_view english) const {
        return localizedText(russian, english, options_.language);
    }
    // The trailing space separates the label from the value that callers append, as in
    // "**Length:** " followed by the time.
    static std::string bold(const std::string& label) { return "**" + label + "** "; }

    void addHeader(const Transcript& transcript) {
        lines.push_back("# " + options_.title.value_or(transcript.sourceFileName()));
        lines.push_back("");
        std::vector<std::string> items;
        items.push_back(bold(text("Длительность:", "Length:")) + formatTimecode(transcript.durationSeconds()));
        items.push_back(bold(text("Обработано:", "Processed:")) + htmlDate(transcript.createdAt(), options_.language));
        // Requiring both values to be positive guards the division. For example, 3600 s of audio
        // recognised in 240 s gives 15, printed as "×15 of real time", with %.0f rounding to a
        // whole number.
        if (transcript.recognitionSeconds() > 0 && transcript.durationSeconds() > 0) {
            char speed[64];
            std::snprintf(speed, sizeof speed, "%.0f", transcript.durationSeconds() / transcript.recognitionSeconds());
            items.push_back(bold(text("Скорость распознавания:", "Recognition speed:")) + "×" + speed +
                            text(" от реального времени", " of real time"));
        }
        if (const int64_t speakers = transcript.speakerCount(); speakers > 1)
            items.push_back(bold(text("Говорящих:", "Speakers:")) + std::to_string(speakers));
        // Two spaces before each line feed make a Markdown hard line break, so the items show as
        // separate lines of one paragraph.
        lines.push_back(joinedText(items, "  \n"));
        lines.insert(lines.end(), {"", "---", ""});
    }

    void addSummary(const Transcript& transcript) {
        // A non-empty structured summary wins, and the flat summary is used only when it is absent
        // or empty. With neither summary, no transcript heading is added at all.
        if (const auto& structured = transcript.structuredSummary(); structured && !structured->isEmpty()) {
            lines.push_back(SummaryRenderer::markdown(*structured, options_.includeTimecodes, options_.language));
            addTranscriptHeading();
            return;
        }
        const auto& summary = transcript.summary();
        if (!summary || summary->isEmpty()) return;
        lines.push_back("## " + text("Кратко", "In brief"));
        lines.push_back("");
        if (!summary->overview.empty()) {
            lines.push_back(summary->overview);
            lines.push_back("");
        }
        addList(text("Тезисы", "Key points"), summary->keyPoints);
        addList(text("Задачи и договорённости", "Tasks and agreements"), summary->actionItems);
        addList(text("Открытые вопросы", "Open questions"), summary->openQuestions);
        lines.push_back("_" +
                        text("Составлено языковой моделью по расшифровке ниже.",
                             "Written by a language model from the transcript below.") +
                        "_");
        addTranscriptHeading();
    }

    void addText(const Transcript& transcript) {
        // Readable text replaces the segments wholesale, so speaker names and time codes are never
        // added in this branch.
        if (options_.preferReadable && transcript.readable()) {
            lines.push_back(transcript.readable()->text);
            lines.push_back("");
            return;
        }
        std::optional<std::string> previousSpeaker;
        for (const TranscriptSegment& segment : transcript.segments()) {
            // A segment without a speaker leaves previousSpeaker unchanged, so the sequence A,
            // unattributed, A produces only one name line.
            if (options_.includeSpeakers && segment.speakerId && segment.speakerId != previousSpeaker) {
                lines.push_back("**" + transcript.displayName(*segment.speakerId) + "**");
                previousSpeaker = segment.speakerId;
            }
            std::string line;
            if (options_.includeTimecodes) line = "`" + formatTimecode(segment.startSeconds()) + "` ";
            line += segment.displayText();
            lines.push_back(std::move(line));
            lines.push_back("");
        }
    }

    std::vector<std::string> lines;

private:
    void addTranscriptHeading() {
        // Without the transcript part, the summary ends the document and no rule or heading is
        // left dangling.
        if (!options_.includeTranscript) return;
        lines.insert(lines.end(), {"", "---", "", "## " + text("Расшифровка", "Transcript"), ""});
    }

    void addList(const std::string& title, const std::vector<std::string>& items) {
        if (items.empty()) return;
        lines.push_back("**" + title + "**");
        lines.push_back("");
        for (const std::string& item : items) lines.push_back("- " + item);
        lines.push_back("");
    }

    const ExportOptions& options_;
};

}  // namespace

std::string markdown(const Transcript& transcript, const ExportOptions& options) {
    MarkdownLines document(options);
    if (options.includeHeader) document.addHeader(transcript);
    if (options.includeSummary) document.addSummary(transcript);
    if (options.includeTranscript) document.addText(transcript);
    return finishedTextDocument(document.lines);
}

}  // namespace lorvane::TranscriptExporter
