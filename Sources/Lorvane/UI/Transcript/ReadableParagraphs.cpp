/*
 * Splits a readable text at line feeds into trimmed paragraphs and drops the lines that trim to
 * nothing.
 */
#include "Lorvane/UI/Transcript/ReadableParagraphs.h"

#include "LorvaneCore/Transcript/TextEdges.h"

namespace lorvane {

namespace {

// Space separators, tabs and carriage returns, in any mix, off both ends.
std::string_view trimmedLine(std::string_view line) {
    // Trimming whitespace can expose a carriage return, and stripping carriage returns can expose
    // whitespace, so the passes repeat until one removes nothing. For example, " \r\tx\r " becomes
    // "\tx" after the first pass, then "x", and the next pass leaves it unchanged.
    for (;;) {
        const std::string_view trimmed = textedges::trimHorizontalWhitespace(line);
        size_t first = 0;
        size_t last = trimmed.size();
        while (first < last && trimmed[first] == '\r') ++first;
        while (last > first && trimmed[last - 1] == '\r') --last;
        const std::string_view stripped = trimmed.substr(first, last - first);
        if (stripped.size() == line.size()) return stripped;
        line = stripped;
    }
}

}  // namespace

std::vector<std::string> paragraphs(std::string_view readableText) {
    std::vector<std::string> result;
    size_t start = 0;
    // The `<=` reads the text after the last line feed, and an empty text, as one final line.
    // start then becomes size + 1, which ends the loop. For example, "a\n\nb" yields "a" and "b".
    while (start <= readableText.size()) {
        size_t end = readableText.find('\n', start);
        if (end == std::string_view::npos) end = readableText.size();
        const std::string_view line = trimmedLine(readableText.substr(start, end - start));
        if (!line.empty()) result.emplace_back(line);
        start = end + 1;
    }
    return result;
}

}  // namespace lorvane
