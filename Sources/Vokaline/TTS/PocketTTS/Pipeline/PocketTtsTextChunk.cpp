/*
 * Splits text into sentences, clauses and words by walking its characters, and packs the pieces
 * into chunks whose token counts are checked against a budget. chunkTextWithMetadata drives it. A
 * text within budget is one chunk; otherwise each sentence goes whole to a ChunkJoiner or, when
 * over budget, is cut by splitOversizedSentence, which falls back from clauses to words. The
 * splitters share PieceCollector, which gathers characters up to a boundary and keeps each
 * trimmed, non-empty piece. Token counts grow through RunningCount objects that are appended to as
 * a candidate grows and reset when it is rejected.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <optional>
#include <string_view>
#include <unordered_set>

namespace vokaline::PocketTtsSynthesizer {

namespace {

using AbbreviationSet = std::unordered_set<std::string_view>;

// Entries are lower case; fullStopEndsSentence lowercases the word before looking it up.
const AbbreviationSet& englishAbbreviations() {
    static const AbbreviationSet set = {"dr",  "mr",  "mrs", "ms",   "prof", "sr",   "jr",   "st",   "vs",
                                        "etc", "inc", "ltd", "co",   "corp", "dept", "univ", "govt", "approx",
                                        "avg", "est", "gen", "gov",  "hon",  "sgt",  "cpl",  "pvt",  "capt",
                                        "lt",  "col", "maj", "cmdr", "adm",  "rev",  "sen",  "rep"};
    return set;
}

const AbbreviationSet& frenchAbbreviations() {
    static const AbbreviationSet set = {"m",    "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",   "drs",
                                        "pr",   "prs", "me",  "mes",  "st",   "ste",   "sts",  "stes",  "etc",  "cf",
                                        "ibid", "op",  "cit", "ndlr", "nb",   "p",     "pp",   "vol",   "chap", "tome",
                                        "fig",  "av",  "bd",  "bld",  "rte",  "no",    "nos"};
    return set;
}

const AbbreviationSet& abbreviationsFor(PocketTtsLanguage language) {
    // Every language other than french24L uses the English list.
    return language == PocketTtsLanguage::french24L ? frenchAbbreviations() : englishAbbreviations();
}

std::int64_t tokenCount(const SentencePieceTokenizer& tokenizer, std::string_view text) {
    return static_cast<std::int64_t>(tokenizer.encode(text).size());
}

bool isNumberCharacter(std::string_view character) { return platform::isNumeric(platform::firstScalar(character)); }

// Collects the trimmed, non-empty pieces of a character walk.
class PieceCollector {
public:
    void append(std::string_view character) { buffer_.append(character); }
    const std::string& buffer() const { return buffer_; }
    void end() {
        // Only spaces and tabs are trimmed, and the terminator appended before end() stays in the
        // piece.
        const std::string_view trimmed = trimmingSpacesAndTabs(buffer_);
        if (!trimmed.empty()) pieces_.emplace_back(trimmed);
        buffer_.clear();
    }
    std::vector<std::string> finish() {
        end();
        return std::move(pieces_);
    }

private:
    std::string buffer_;
    std::vector<std::string> pieces_;
};

// Whether the full stop just appended to the buffer closes a sentence.
bool fullStopEndsSentence(const std::string& buffer, const std::vector<std::string_view>& characters, size_t index,
                          const AbbreviationSet& abbreviations) {
    std::string_view beforeStop = trimmingSpacesAndTabs(buffer);
    // The buffer's last byte is the full stop the caller just appended, so this drops it; trimming
    // could only have removed leading spaces and tabs.
    beforeStop.remove_suffix(1);
    const std::vector<std::string_view> words = wordsBetweenSpaces(beforeStop);
    const std::string_view word = words.empty() ? beforeStop : words.back();
    // Example: buffer " Mr." gives word "Mr", found as "mr", so the stop stays inside the
    // sentence.
    if (abbreviations.contains(platform::lowercasedLocaleIndependent(word))) return false;
    // A single upper-case letter, such as the initial in "J. Smith", does not end the sentence
    // either.
    if (platform::characterCount(word) == 1 && platform::isUppercase(platform::firstScalar(word))) return false;
    // Only the very next character is checked, so "3.5" stays whole while "3. 5" splits.
    if (index + 1 < characters.size() && isNumberCharacter(characters[index + 1])) return false;
    return true;
}

std::string spaceJoined(const std::vector<std::string_view>& words) {
    std::string text;
    for (const std::string_view word : words) {
        if (!text.empty()) text += ' ';
        text.append(word);
    }
    return text;
}

// Joins each piece to the chunk before it when both have the same flag and the
// joined text stays within the budget, taking the pieces one at a time.
class ChunkJoiner {
public:
    ChunkJoiner(const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens)
        : joined_(tokenizer), maxTokens_(maxTokens) {}

    // `alone`, when given, is the piece's own count; a piece that starts a chunk takes it over
    // rather than counting its text again.
    void add(TextChunk piece, SentencePieceTokenizer::RunningCount* alone) {
        // The candidate is appended to joined_ first and kept only when the total stays within
        // budget; a piece with a different flag is never joined.
        if (current_ && piece.isMidSentence == current_->isMidSentence) {
            joined_.append(" ");
            joined_.append(piece.text);
            if (joined_.count() <= maxTokens_) {
                current_->text += ' ';
                current_->text += piece.text;
                return;
            }
        }
        // After a rejection joined_ still holds the refused text, so it is replaced below before
        // the next comparison.
        if (current_) chunks_.push_back(std::move(*current_));
        if (alone)
            joined_ = std::move(*alone);
        else
            joined_.reset(piece.text);
        current_ = std::move(piece);
    }

    std::vector<TextChunk> finish() {
        if (current_) chunks_.push_back(std::move(*current_));
        current_.reset();
        return std::move(chunks_);
    }

private:
    // The current chunk's text, with the piece under test after it while one is.
    SentencePieceTokenizer::RunningCount joined_;
    std::int64_t maxTokens_;
    std::optional<TextChunk> current_;
    std::vector<TextChunk> chunks_;
};

}  // namespace

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const AbbreviationSet& abbreviations = abbreviationsFor(language);
    const std::string wellFormed = platform::wellFormedUTF8(text);
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(wellFormed);
    PieceCollector sentences;
    for (size_t index = 0; index < characters.size(); ++index) {
        const std::string_view character = characters[index];
        sentences.append(character);
        // "!" and "?" end a sentence unconditionally; text with no terminator still comes out as
        // the last piece from finish().
        if (character == "!" || character == "?") {
            sentences.end();
        } else if (character == "." && fullStopEndsSentence(sentences.buffer(), characters, index, abbreviations)) {
            sentences.end();
        }
    }
    return sentences.finish();
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    const std::string wellFormed = platform::wellFormedUTF8(text);
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(wellFormed);
    PieceCollector clauses;
    for (size_t index = 0; index < characters.size(); ++index) {
        const std::string_view character = characters[index];
        clauses.append(character);
        if (character == ";" || character == ":") {
            clauses.end();
        } else if (character == ",") {
            // Example: in "1,000 people" the comma sits between digits and stays inside the
            // clause; a comma that is first or last in the text always ends a clause.
            const bool thousandsSeparator = index > 0 && index + 1 < characters.size() &&
                                            isNumberCharacter(characters[index - 1]) &&
                                            isNumberCharacter(characters[index + 1]);
            if (!thousandsSeparator) clauses.end();
        }
    }
    return clauses.finish();
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens) {
    const std::vector<std::string_view> words = wordsBetweenSpaces(text);
    // Fewer than two words are returned as the text itself, whatever its token count.
    if (words.size() < 2) return {std::string(text)};

    std::vector<std::vector<std::string_view>> groups;
    std::vector<std::string_view> current;
    // The current group's text, counted as it grows.
    SentencePieceTokenizer::RunningCount candidate(tokenizer);
    for (const std::string_view word : words) {
        if (!current.empty()) candidate.append(" ");
        candidate.append(word);
        // The check requires a non-empty group, so no word is ever dropped; the rejected word then
        // starts the next group and its count.
        if (candidate.count() > maxTokens && !current.empty()) {
            groups.push_back(std::move(current));
            current = {word};
            candidate.reset(word);
        } else {
            current.push_back(word);
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));

    // A lone last word takes the previous group's last word with it.
    if (groups.size() >= 2 && groups.back().size() == 1 && groups[groups.size() - 2].size() >= 2) {
        std::vector<std::string_view>& previous = groups[groups.size() - 2];
        groups.back().insert(groups.back().begin(), previous.back());
        previous.pop_back();
    }

    std::vector<std::string> result;
    result.reserve(groups.size());
    for (const auto& group : groups) result.push_back(spaceJoined(group));
    return result;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens) {
    std::vector<std::string> pieces;
    std::string current;
    // `current` with the clause under test after it, counted as it grows.
    SentencePieceTokenizer::RunningCount candidate(tokenizer);
    for (std::string& clause : splitAtClauseBoundaries(sentence)) {
        if (current.empty()) {
            candidate.reset(clause);
        } else {
            candidate.append(" ");
            candidate.append(clause);
        }
        if (candidate.count() <= maxTokens) {
            if (!current.empty()) current += ' ';
            current += clause;
            continue;
        }
        // On overflow the piece built so far is emitted and the clause is measured alone: over
        // budget, it is cut at words and emitted directly; otherwise it starts the next piece.
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
        candidate.reset(clause);
        if (candidate.count() > maxTokens) {
            for (std::string& group : splitAtWordBoundaries(clause, tokenizer, maxTokens)) {
                pieces.push_back(std::move(group));
            }
        } else {
            current = std::move(clause);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    // There are no pieces only when the sentence held no clause text, for instance only spaces and
    // tabs; the sentence is then kept as its own piece.
    if (pieces.empty()) pieces.emplace_back(sentence);
    return pieces;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, PocketTtsLanguage language) {
    // Prepared once, before any counting: malformed bytes replaced, outer white space trimmed and
    // quotes straightened.
    std::string prepared =
        straighteningQuotes(platform::trimmedWhitespaceAndNewlines(platform::wellFormedUTF8(text)), language);
    if (tokenCount(tokenizer, prepared) <= maxTokens) return {TextChunk{std::move(prepared), false}};

    ChunkJoiner joiner(tokenizer, maxTokens);
    SentencePieceTokenizer::RunningCount sentenceCount(tokenizer);
    for (std::string& sentence : splitSentences(prepared, language)) {
        // The sentence's count is kept in sentenceCount so the joiner can take it over instead of
        // encoding the sentence again.
        sentenceCount.reset(sentence);
        if (sentenceCount.count() <= maxTokens) {
            joiner.add({std::move(sentence), false}, &sentenceCount);
            continue;
        }
        // Only the first piece of a cut sentence carries false, so it may join the whole sentences
        // before it, while later pieces join only each other. Example: A fits and B is cut into
        // B1, B2 and B3; A and B1 may share a chunk, B2 and B3 may share one, and a following
        // whole sentence C starts a new chunk.
        bool later = false;
        for (std::string& piece : splitOversizedSentence(sentence, tokenizer, maxTokens)) {
            joiner.add({std::move(piece), later}, nullptr);
            later = true;
        }
    }
    std::vector<TextChunk> chunks = joiner.finish();
    // Falls back to the prepared text when no sentence came out, so the result is never empty.
    if (chunks.empty()) return {TextChunk{std::move(prepared), false}};
    return chunks;
}

}  // namespace vokaline::PocketTtsSynthesizer
