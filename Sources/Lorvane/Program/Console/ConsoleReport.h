#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lorvane {

class Transcript;
struct PolishingReport;
struct StructuredSummary;

// The lines printed after a console transcription has written its files.
// Numbers are plain integers and the Russian words keep one fixed form.

// "Готово: 1:05 звука, 120 слов, 4 абзацев", then ", N говорящих" from two
// speakers on and ", ×N от реального времени" when both durations are above 0.
std::string consoleResultLine(const Transcript& transcript);

// "Причёсывание: P из T абзацев причёсано", with the rejected paragraphs and
// the chunks that could not be parsed when there are any.
std::string consolePolishingLine(const PolishingReport& report);

// The structured summary as plain lines (the first one empty): the template
// and model, the overview, each section that has items, then the quotes.
std::vector<std::string> consoleSummaryLines(const StructuredSummary& summary);

// Writes the text as it is (never as a format) and flushes.
void printConsoleText(std::FILE* output, const std::string& text);
// Writes each line and a line feed to `output`, flushing after every line.
void printConsoleLines(std::FILE* output, const std::vector<std::string>& lines);
void printSummary(const StructuredSummary& summary, std::FILE* output = stdout);

}  // namespace lorvane
