/*
 * Loads a console glossary from a plain text file. The whole file is read and rejected unless it
 * is valid UTF-8. It is then split into one enabled term per line that is neither blank nor a
 * comment.
 */
#include "Lorvane/Program/Console/ConsoleGlossaryFile.h"

#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/FileContents.h"
#include "Platform/UTF8Validation.h"

#include <exception>

namespace lorvane {

std::vector<GlossaryTerm> glossaryTermsFromLines(std::string_view text) {
    std::vector<GlossaryTerm> terms;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still taken; after it the view is empty and the loop
        // ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        // The line is trimmed at both ends. Because a non-blank character was found,
        // find_last_not_of cannot fail here. The comment check runs after trimming, so "  # note"
        // is skipped too.
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.starts_with('#')) continue;
        terms.push_back(GlossaryTerm{platform::UUID::random(), std::string(line), {}, true});
    }
    return terms;
}

std::optional<std::vector<GlossaryTerm>> readConsoleGlossaryFile(const std::filesystem::path& file) {
    std::string text;
    try {
        text = platform::readFileContents(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return glossaryTermsFromLines(text);
}

}  // namespace lorvane
