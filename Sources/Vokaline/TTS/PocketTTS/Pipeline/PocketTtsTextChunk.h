#pragma once

#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {
class SentencePieceTokenizer;
}

namespace vokaline::PocketTtsSynthesizer {

// One piece of text to synthesise, free of leading and trailing spaces and tabs.
struct TextChunk {
    std::string text;
    // The second or a later piece of a sentence too long for the budget.
    bool isMidSentence = false;
    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

// Cuts a text into chunks of at most `maxTokens` tokens where it can: whole
// sentences packed greedily, a sentence over the budget cut at clauses and,
// where a clause alone is over it, at words. The later pieces of a cut sentence
// are packed only among themselves. Never empty: an empty or blank text gives
// one chunk with empty text. Every candidate is measured with the tokenizer.
// In this function and the two below, malformed UTF-8 reads as U+FFFD.
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             std::int64_t maxTokens, PocketTtsLanguage language);

// Sentences ended by "!", "?" or a full stop that closes neither an
// abbreviation of the language, nor a single upper-case initial, nor the
// integer part of a number; each trimmed of spaces and tabs, none empty.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);

// Clauses ended by ";", ":" or a comma that is not a thousands separator
// between two numbers; the separator stays with its clause.
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);

// Words packed greedily into groups within the budget; a lone last word takes
// the previous group's last word with it. A word over the budget is a group of its own.
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               std::int64_t maxTokens);

// A sentence over the budget cut at clauses, and at words where a clause alone
// is over it; never empty.
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                std::int64_t maxTokens);

}  // namespace vokaline::PocketTtsSynthesizer
