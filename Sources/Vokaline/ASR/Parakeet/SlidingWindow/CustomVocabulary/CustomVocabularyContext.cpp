/*
 * Loads custom vocabularies from a JSON document or from a line-per-term text file, and derives
 * the CTC-tokenized copy. Both loaders read the file through the same size-capped reader, clean
 * every term and alias with sanitizeVocabularyTerm, and drop what cleans to nothing. They then
 * build the context with the file's thresholds or the defaults. loadVocabularyFile picks the
 * loader by the first non-whitespace byte.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/TextJoining.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/PieceText.h"

#include <optional>
#include <unicode/uchar.h>

namespace vokaline {

namespace {

// Far beyond any real vocabulary; a larger file is refused before it is read.
constexpr std::uintmax_t maximumFileSize = std::uintmax_t{64} << 20;

// Simple-format lines carry no weight, so each term gets this one.
constexpr float simpleFormatWeight = 10.0f;

std::string readVocabularyFile(const std::filesystem::path& file) {
    return platform::readFileContents(file, maximumFileSize);
}

// The aliases cleaned, empty ones dropped; none when nothing is left.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    // Each alias is cleaned on its own; one that cleans to nothing is dropped without a warning.
    std::vector<std::string> kept;
    for (const std::string& alias : aliases) {
        std::string sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (!sanitized.empty()) kept.push_back(std::move(sanitized));
    }
    // None rather than an empty list, so a term whose aliases all vanish looks like a term without
    // aliases.
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Unicode separator characters (spaces, line and paragraph separators) and newlines; these are
// trimmed from both ends of a line.
bool isLineTrimmed(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0 || platform::isNewline(scalar);
}

// One line of the simple format as a term, or none for a line to skip.
std::optional<CustomVocabularyTerm> simpleFormatTerm(std::string_view rawLine) {
    const std::string_view line = trimmingScalars(rawLine, isLineTrimmed);
    // The comment test runs after trimming, so an indented "# note" is skipped too.
    if (line.empty() || line.front() == '#') return std::nullopt;
    const size_t colon = line.find(':');
    // Only the first colon splits: "Kubernetes: k8s, kube" gives text "Kubernetes" and aliases
    // "k8s" and "kube", while any later colons stay inside the aliases.
    const std::string_view text = colon == std::string_view::npos ? line : trimmingSpacesAndTabs(line.substr(0, colon));
    std::vector<std::string> aliases;
    if (colon != std::string_view::npos) {
        std::string_view rest = line.substr(colon + 1);
        while (true) {
            const size_t comma = rest.find(',');
            // On the last piece find gives npos and substr takes the rest; empty pieces, such as
            // those from ",," or a trailing comma, are dropped.
            const std::string_view piece = trimmingSpacesAndTabs(rest.substr(0, comma));
            if (!piece.empty()) aliases.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    std::string sanitized = sanitizeVocabularyTerm(text).sanitized;
    // A line like ": alias" leaves no text and is skipped, aliases and all.
    if (sanitized.empty()) return std::nullopt;
    return CustomVocabularyTerm(std::move(sanitized), simpleFormatWeight, sanitizedAliases(aliases));
}

}  // namespace

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& file) {
    const AppLogger logger("CustomVocabulary");
    const CustomVocabularyConfig config =
        CustomVocabularyConfig::fromJSON(platform::parseJson(readVocabularyFile(file)));
    std::vector<CustomVocabularyTerm> terms;
    terms.reserve(config.terms.size());
    for (const CustomVocabularyTerm& term : config.terms) {
        SanitizedVocabularyTerm cleaned = sanitizeVocabularyTerm(term.text());
        // Warnings are logged even for a term that is kept.
        if (!cleaned.warnings.empty())
            logger.warning("Term '" + term.text() + "': " + platform::joinedText(cleaned.warnings, ", "));
        if (cleaned.sanitized.empty()) {
            logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        // Weight, token ids and per-term similarity pass through untouched; only the text and
        // aliases are cleaned, and absent aliases stay absent.
        terms.emplace_back(std::move(cleaned.sanitized), term.weight(),
                           term.aliases() ? sanitizedAliases(*term.aliases()) : std::nullopt, term.tokenIds(),
                           term.ctcTokenIds(), term.minSimilarity());
    }
    return CustomVocabularyContext(std::move(terms), config.alpha.value_or(defaultAlpha),
                                   config.minCtcScore.value_or(defaultMinCtcScore),
                                   config.minSimilarity.value_or(defaultMinSimilarity),
                                   config.minCombinedConfidence.value_or(defaultMinCombinedConfidence),
                                   config.minTermLength.value_or(defaultMinTermLength));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    const std::string text = readVocabularyFile(file);
    // Checked on the whole file before splitting, so one bad byte rejects every line.
    if (!platform::isValidUTF8(text)) throw platform::DecodingError("", "the vocabulary file is not valid UTF-8");
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string_view line : platform::splitAtNewlines(text))
        if (auto term = simpleFormatTerm(line)) terms.push_back(std::move(*term));
    return CustomVocabularyContext(std::move(terms), defaultAlpha, defaultMinCtcScore, defaultMinSimilarity,
                                   defaultMinCombinedConfidence, defaultMinTermLength);
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    const std::string bytes = readVocabularyFile(file);
    // Only these four ASCII bytes are skipped: "\n {" is JSON, while a byte-order mark or other
    // Unicode space before the brace means the simple format.
    const size_t first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

CustomVocabularyContext CustomVocabularyContext::withCtcTokenIds(
    const std::function<std::vector<int64_t>(const std::string& text)>& encode) const {
    std::vector<CustomVocabularyTerm> encoded;
    encoded.reserve(terms.size());
    for (const CustomVocabularyTerm& term : terms) {
        std::vector<int64_t> ids = encode(term.text());
        // Dropped here instead of kept with empty ids, so every remaining term has at least one
        // CTC token.
        if (ids.empty()) continue;
        encoded.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids),
                             term.minSimilarity());
    }
    return CustomVocabularyContext(std::move(encoded), alpha, minCtcScore, minSimilarity, minCombinedConfidence,
                                   minTermLength);
}

}  // namespace vokaline
