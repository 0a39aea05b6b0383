/*
 * Builds and prints the Russian lines that close a console transcription. These are a result line
 * from the transcript's counts and timings, a polishing line, and the structured summary as plain
 * lines. The print helpers flush after every write, so each line reaches its stream before the
 * caller's later writes to the other stream.
 */
#include "Lorvane/Program/Console/ConsoleReport.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "LorvaneCore/Polishing/PolishingReport.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/Transcript.h"

namespace lorvane {

std::string consoleResultLine(const Transcript& transcript) {
    const double duration = transcript.durationSeconds();
    std::string line = "Готово: " + formatTimecode(duration) + " звука, " + std::to_string(transcript.words().size()) +
                       " слов, " + std::to_string(transcript.segments().size()) + " абзацев";
    // Words and paragraphs are always counted, even at zero; the speaker count is added only from
    // two speakers on.
    if (const int64_t speakers = transcript.speakerCount(); speakers >= 2) {
        line += ", " + std::to_string(speakers) + " говорящих";
    }
    // Both checks keep the ratio finite and positive. For example, 3600 s of audio recognised in
    // 120 s appends ", ×30 от реального времени", rounded by %.0f.
    if (duration > 0 && transcript.recognitionSeconds() > 0) {
        char speed[64];
        std::snprintf(speed, sizeof speed, ", ×%.0f от реального времени", duration / transcript.recognitionSeconds());
        line += speed;
    }
    return line;
}

std::string consolePolishingLine(const PolishingReport& report) {
    std::string line = "Причёсывание: " + std::to_string(report.segmentsPolished) + " из " +
                       std::to_string(report.segmentsTotal) + " абзацев причёсано";
    if (report.segmentsRejected >= 1) line += ", " + std::to_string(report.segmentsRejected) + " оставлено исходными";
    // The unparsed-chunk note is added in parentheses even when no paragraph was rejected.
    if (report.chunksUnparsed >= 1) {
        line += " (из них " + std::to_string(report.chunksUnparsed) + " кусков не разобрались по маркерам)";
    }
    return line;
}

std::vector<std::string> consoleSummaryLines(const StructuredSummary& summary) {
    // The leading empty string prints as a blank line before the heading. The overview keeps its
    // own line even when it is empty.
    std::vector<std::string> lines = {
        "", "Конспект «" + summary.templateTitle + "» (" + summary.model + "):", summary.overview};
    for (const auto& section : summary.sections) {
        // A section without items is left out entirely, title included; each kept section is
        // preceded by a blank line.
        if (section.items.empty()) continue;
        lines.emplace_back();
        lines.push_back(section.title + ":");
        for (const auto& item : section.items) {
            std::string text = "  — " + item.text;
            // An assignee that is set but empty is treated as none.
            if (item.assignee && !item.assignee->empty()) text += " [" + *item.assignee + "]";
            lines.push_back(std::move(text));
        }
    }
    lines.emplace_back();
    // With no quotes, the summary ends with a notice line instead of a heading and a list.
    if (summary.quotes.empty()) {
        lines.emplace_back("Цитат нет: ни одна не нашлась в словах записи.");
        return lines;
    }
    lines.push_back("Цитаты, сверенные с записью (" + std::to_string(summary.quotes.size()) + "):");
    for (const auto& quote : summary.quotes) {
        // The speaker and its comma appear only when the quote has one, giving "[speaker,
        // timecode]" or just "[timecode]".
        const std::string speaker = quote.speaker ? *quote.speaker + ", " : std::string();
        lines.push_back("  [" + speaker + formatTimecode(quote.startSeconds) + "] «" + quote.text + "»");
    }
    return lines;
}

void printConsoleText(std::FILE* output, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), output);
    std::fflush(output);
}

void printConsoleLines(std::FILE* output, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        writeLine(output, line);
        std::fflush(output);
    }
}

void printSummary(const StructuredSummary& summary, std::FILE* output) {
    printConsoleLines(output, consoleSummaryLines(summary));
}

}  // namespace lorvane
