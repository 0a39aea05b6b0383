/*
 * Picks an exported document's base name from the first usable of three sources: summary title,
 * then source file name, then creation date. It also records which source won. Each candidate goes
 * through fileSafe. The file name is additionally stripped of its extension and refused when it
 * looks generated. The dated name always carries its word prefix, so name never returns an empty
 * string.
 */
#include "LorvaneCore/Export/DocumentNaming.h"

#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lorvane::DocumentNaming {

namespace {

constexpr size_t MAX_NAME_CHARACTERS = 120;
constexpr size_t MACHINE_MADE_HEX_DIGITS = 15;

struct SourceRow {
    std::string_view raw;
    std::string_view explanation;
};

// In declaration order of Source.
constexpr std::array<SourceRow, 3> rows = {{
    {"summaryTitle", "заголовок конспекта"},
    {"sourceFile", "имя исходника"},
    {"date", "дата"},
}};

// The name without the text from the last "." of its last path component on
// (a leading "." of that component starts no extension).
std::string_view withoutPathExtension(std::string_view name) {
    const size_t componentStart = name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1;
    const size_t dot = name.rfind('.');
    // "talk.m4a" gives "talk". ".hidden" keeps its dot because the dot sits at the component's
    // start. In "a.b/c" the last dot lies before the final "/", so nothing is cut.
    if (dot == std::string_view::npos || dot <= componentStart) return name;
    return name.substr(0, dot);
}

std::string datedName(const Transcript& transcript, InterfaceLanguage language) {
    const bool english = language == InterfaceLanguage::english;
    std::string date = formatLocalDateFromSkeleton(transcript.createdAt(), english ? "en_US" : "ru_RU", "dMMMMHHmm");
    // Colons of the time, as in "14:05", become "-", because this name does not pass through
    // fileSafe.
    std::replace(date.begin(), date.end(), ':', '-');
    return (english ? "Transcript " : "Расшифровка ") + date;
}

}  // namespace

// The enumerator's value is the row index, so a Source added to the enum needs its row at the
// matching position.
std::string_view rawValue(Source source) { return rows[static_cast<size_t>(source)].raw; }

std::optional<Source> sourceFromRawValue(std::string_view raw) {
    for (Source source : {Source::summaryTitle, Source::sourceFile, Source::date})
        if (rawValue(source) == raw) return source;
    // A raw value that matches no row gives none.
    return std::nullopt;
}

std::string_view explanation(Source source) { return rows[static_cast<size_t>(source)].explanation; }

std::string fileSafe(std::string_view text) {
    std::string spaced(text);
    std::replace_if(
        spaced.begin(), spaced.end(), [](char c) { return c == '/' || c == ':' || c == '\n'; }, ' ');
    return characterPrefix(trimmedWhitespaceAndNewlines(spaced), MAX_NAME_CHARACTERS);
}

bool looksMachineMade(std::string_view name) {
    if (name.find("-file_") != std::string_view::npos) return true;
    if (name.find(' ') != std::string_view::npos) return false;
    size_t digits = 0;
    for (char c : name) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        ++digits;
    }
    // A UUID's 36 characters hold 32 hex digits and count as machine-made, while "2024-01-15" has
    // only 8 and does not. An empty name has 0 digits and is never machine-made.
    return digits > MACHINE_MADE_HEX_DIGITS;
}

Name name(const Transcript& transcript, InterfaceLanguage language) {
    if (const auto& summary = transcript.structuredSummary()) {
        // A title left empty by fileSafe, such as one made only of blanks, falls through to the
        // file name.
        if (std::string title = fileSafe(summary->title); !title.empty())
            return {std::move(title), Source::summaryTitle};
    }
    if (std::string file = fileSafe(withoutPathExtension(transcript.sourceFileName()));
        !file.empty() && !looksMachineMade(file))
        return {std::move(file), Source::sourceFile};
    return {datedName(transcript, language), Source::date};
}

}  // namespace lorvane::DocumentNaming
