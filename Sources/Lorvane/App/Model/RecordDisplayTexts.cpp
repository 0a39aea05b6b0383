/*
 * Derives library texts from a transcript record: a title cut to six words, the text after the
 * first sentence as a snippet, a relative or calendar date, and an origin label. Title and snippet
 * share summaryText and endOfFirstSentence. summaryText prefers the structured summary over the
 * flat one. endOfFirstSentence scans whole characters for '.', '!' or '?'.
 */
#include "Lorvane/App/Model/RecordDisplayTexts.h"

#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Shared/LocalDateText.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <array>
#include <string_view>
#include <vector>

namespace lorvane {

namespace {

constexpr size_t titleWordLimit = 6;
// A first sentence longer than 90 characters is cut to 88 characters plus an ellipsis, 89 in all.
constexpr size_t longestSentence = 90;
constexpr size_t cutSentenceLength = 88;

// Words dropped from the end of a cut title (compared lower-cased).
constexpr std::array<std::string_view, 44> functionWords = {
    "и",  "а",  "но",  "в",    "во",   "на",  "по",  "с",   "со",  "о",   "об",   "от",   "для",   "из",   "к",
    "у",  "за", "при", "про",  "над",  "под", "то",  "как", "что", "and", "or",   "but",  "in",    "on",   "at",
    "to", "of", "for", "with", "from", "by",  "the", "a",   "an",  "as",  "into", "over", "under", "about"};

bool isFunctionWord(std::string_view word) {
    // Lower-casing lets "The" and "THE" match "the".
    const std::string lowered = lowercasedLocaleIndependent(word);
    for (std::string_view functionWord : functionWords)
        if (lowered == functionWord) return true;
    return false;
}

bool isSentenceTerminator(std::string_view character) {
    return character == "." || character == "!" || character == "?";
}

// Removes every byte of `set` (ASCII only) from both ends.
std::string trimmedOf(std::string_view text, std::string_view set) {
    // Text made only of set bytes, or empty text, yields an empty string.
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(set);
    return std::string(text.substr(first, last - first + 1));
}

// The byte offset just past the first sentence terminator, if there is one.
std::optional<size_t> endOfFirstSentence(std::string_view text) {
    for (std::string_view character : splitIntoCharacters(text))
        if (isSentenceTerminator(character)) return static_cast<size_t>(character.data() - text.data()) + 1;
    return std::nullopt;
}

// The structured summary's overview when there is a structured summary (even
// an empty one), else the flat summary's.
std::optional<std::string> summaryText(const Transcript& transcript) {
    // An empty structured overview still wins over the flat one. displayTitle then falls back to
    // the file name, and displaySnippet gives none.
    if (transcript.structuredSummary()) return transcript.structuredSummary()->overview;
    if (transcript.summary()) return transcript.summary()->overview;
    return std::nullopt;
}

std::string firstSentence(std::string_view text) {
    std::string sentence = trimmedWhitespaceAndNewlines(text);
    // The terminator is kept for now: "Budget approved. Next" becomes "Budget approved.".
    if (const auto end = endOfFirstSentence(sentence)) sentence.resize(*end);
    if (characterCount(sentence) > longestSentence)
        sentence = trimmedOf(characterPrefix(sentence, cutSentenceLength), " \t") + "…";
    // Strips spaces and dots at both ends, so "Budget approved." becomes "Budget approved". The
    // ellipsis is not in the set and stays.
    return trimmedOf(sentence, " .");
}

std::string shortened(std::string_view text, size_t limit) {
    const std::string trimmed = trimmedWhitespaceAndNewlines(text);
    std::vector<std::string_view> words;
    std::string_view rest = trimmed;
    while (!rest.empty()) {
        // Splits only on single spaces. Runs of spaces give empty pieces, which are skipped. Tabs
        // stay inside words.
        const size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        if (!word.empty()) words.push_back(word);
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    // Within the limit, the trimmed text is returned intact, inner space runs included.
    if (words.size() <= limit) return trimmed;
    size_t kept = limit;
    while (kept > 2 && isFunctionWord(words[kept - 1])) --kept;
    std::string result;
    for (size_t index = 0; index < kept; ++index) {
        if (index > 0) result += ' ';
        result += words[index];
    }
    return result + "…";
}

}  // namespace

std::string displayTitle(const TranscriptRecord& record) {
    const Transcript& transcript = record.transcript;
    // An empty structured title falls through to the overview.
    if (transcript.structuredSummary() && !transcript.structuredSummary()->title.empty())
        return shortened(transcript.structuredSummary()->title, titleWordLimit);
    // A missing or empty overview falls through to the source file name.
    if (const auto text = summaryText(transcript); text && !text->empty())
        return shortened(firstSentence(*text), titleWordLimit);
    return transcript.sourceFileName();
}

std::optional<std::string> displaySnippet(const TranscriptRecord& record) {
    const auto text = summaryText(record.transcript);
    if (!text) return std::nullopt;
    const std::string trimmed = trimmedWhitespaceAndNewlines(*text);
    const auto end = endOfFirstSentence(trimmed);
    // Text with no terminator at all gives no snippet.
    if (!end) return std::nullopt;
    // Takes everything after the first terminator: "Done. Next steps." gives "Next steps.".
    std::string snippet = trimmedWhitespaceAndNewlines(std::string_view(trimmed).substr(*end));
    if (snippet.empty()) return std::nullopt;
    return snippet;
}

std::string dateText(const TranscriptRecord& record, InterfaceLanguage language, platform::Date now) {
    // The locale only drives month names and patterns. The word prefixes come from localizedText.
    const char* locale = language == InterfaceLanguage::english ? "en_US" : "ru_RU";
    const platform::Date created = record.createdAt();
    const LocalDay day = localDay(created);
    // Days are compared in the local calendar, so 23:59 yesterday and 00:01 today land on
    // different branches.
    if (day == localDay(now))
        return localizedText("Сегодня, ", "Today, ", language) + formatLocalDate(created, locale, "HH:mm");
    // localDay(now, -1) is the calendar day one before now, so this branch labels it with the
    // previous-day word.
    if (day == localDay(now, -1))
        return localizedText("Вчера, ", "Yesterday, ", language) + formatLocalDate(created, locale, "HH:mm");
    // Other days in the current year omit the year. Any other year, past or future, takes the last
    // line.
    if (day.year == localDay(now).year) return formatLocalDateFromSkeleton(created, locale, "dMMMM");
    return formatLocalDateFromSkeleton(created, locale, "dMMMMyyyy");
}

std::string originTitle(RecordOrigin origin, InterfaceLanguage language) {
    switch (origin) {
        case RecordOrigin::local: return localizedText("Файл", "File", language);
        // This label is the same in both languages.
        case RecordOrigin::telegram: return "Telegram";
        case RecordOrigin::link: return localizedText("Ссылка", "Link", language);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

}  // namespace lorvane
