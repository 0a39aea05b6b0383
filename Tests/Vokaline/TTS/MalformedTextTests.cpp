/*
 * Runs every text front end over ill-formed UTF-8: PocketTTS normalization, sentence, clause and
 * token-budget chunking, word splitting for StyleTTS2 and Kokoro English, phoneme chunking,
 * Mandarin and pinyin normalization, and custom-lexicon parsing. textEntries adapts each one to a
 * string-to-string function and joins list results, so piece boundaries are compared as well. For
 * each input, the output must be valid UTF-8 and must equal the output for the same input after
 * platform::wellFormedUTF8 has put U+FFFD in place of each ill-formed sequence.
 */
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextChunk.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsTextNormalization.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceModelBytes.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "Vokaline/TTS/Shared/PhonemeChunker.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace vokaline;

// Pieces joined with a separator no input below holds, so a piece boundary shows.
std::string joinedPieces(const std::vector<std::string>& pieces) {
    std::string joined;
    // A separator follows every piece, so an empty list and a list of one empty piece give
    // different strings ("" and "|").
    for (const std::string& piece : pieces) joined.append(piece).append("|");
    return joined;
}

// A tokenizer of one piece per ASCII character: every text costs tokens, so
// the chunker cuts.
const SentencePieceTokenizer& asciiPieceTokenizer() {
    // Built once on first use and shared by every call of the chunking entry.
    static const SentencePieceTokenizer tokenizer = [] {
        std::vector<vokaline::testing::TestPiece> pieces = {{"<unk>", 0.0f}, {"\u2581", -1.0f}};
        // One piece for each printable ASCII character from '!' to '~', all with the same score.
        for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1.0f});
        return SentencePieceTokenizer(vokaline::testing::modelOf(pieces));
    }();
    return tokenizer;
}

struct TextEntry {
    const char* name;
    std::function<std::string(std::string_view)> output;
};

const std::vector<TextEntry>& textEntries() {
    static const std::vector<TextEntry> entries = {
        {"PocketTTS normalizeText",
         [](std::string_view text) {
             return PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english).text;
         }},
        {"PocketTTS splitSentences",
         [](std::string_view text) {
             return joinedPieces(PocketTtsSynthesizer::splitSentences(text, PocketTtsLanguage::english));
         }},
        {"PocketTTS splitAtClauseBoundaries",
         [](std::string_view text) { return joinedPieces(PocketTtsSynthesizer::splitAtClauseBoundaries(text)); }},
        {"PocketTTS chunkTextWithMetadata",
         [](std::string_view text) {
             std::vector<std::string> texts;
             // A budget of 6 tokens, with one token per character, splits most inputs below into
             // several chunks.
             for (const auto& chunk : PocketTtsSynthesizer::chunkTextWithMetadata(text, asciiPieceTokenizer(), 6,
                                                                                  PocketTtsLanguage::english))
                 texts.push_back(chunk.text);
             return joinedPieces(texts);
         }},
        {"StyleTTS2 splitWords",
         [](std::string_view text) { return joinedPieces(StyleTTS2Phonemizer::splitWords(text)); }},
        {"Kokoro English splitWords",
         [](std::string_view text) { return joinedPieces(KokoroAneEnglishPhonemizer::splitWords(text)); }},
        {"PhonemeChunker",
         [](std::string_view text) {
             return joinedPieces(PhonemeChunker::chunk(text, 4, PhonemeChunker::defaultBoundaryPunctuation()));
         }},
        {"Mandarin normalizeText", [](std::string_view text) { return MandarinG2P::normalizeText(text); }},
        {"pinyin normalize", [](std::string_view text) { return MandarinPinyinNormalizer::normalize(text).base; }},
        {"custom lexicon parse",
         [](std::string_view text) {
             // A parse that throws yields its message, so a failing parse is compared between the
             // raw and the cleaned input like any other output.
             try {
                 const auto lexicon = MandarinCustomLexicon::parse(text);
                 std::vector<std::string> words;
                 for (const auto& [word, tokens] : lexicon.entries()) words.push_back(word);
                 return joinedPieces(words);
             } catch (const std::exception& error) {
                 return std::string(error.what());
             }
         }},
    };
    return entries;
}

TEST(MalformedText, EveryFrontEndEntryReadsIllFormedBytesAsReplacementCharacters) {
    // The ill-formed bytes sit next to spaces, punctuation and newlines, so the splitting steps
    // meet them at piece edges as well as inside words.
    const std::vector<std::string> inputs = {
        "ab\xFF c",                                // a byte never used in UTF-8
        "\xC3 word\xC3",                           // a lead byte cut short, at both ends
        "one\xE2\x82, two. Three\xE4\xB8",         // truncated three-byte forms
        "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",  // overlong, surrogate, past U+10FFFF
        "\x80\x80 \xE4\xB8\xAD\xFF zhong1",        // stray continuations; a lexicon line
        "\xFF\n\xE4\xB8\xAD\xFF zhong1",           // a lexicon line without tokens
    };
    for (const TextEntry& entry : textEntries()) {
        for (const std::string& input : inputs) {
            // The raw input's output is computed once and compared both for validity and against
            // the output for the cleaned input.
            const std::string output = entry.output(input);
            EXPECT_TRUE(platform::isValidUTF8(output)) << entry.name << ": " << output;
            // The same as for the text with each ill-formed sequence already U+FFFD.
            EXPECT_EQ(output, entry.output(platform::wellFormedUTF8(input))) << entry.name;
        }
    }
    // A lone bad byte between letters becomes a word of its own in both word splitters.
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("ab\xFF"
                                              "cd"),
              (std::vector<std::string>{"ab", "\uFFFD", "cd"}));
    EXPECT_EQ(KokoroAneEnglishPhonemizer::splitWords("ab\xFF"
                                                     "cd"),
              (std::vector<std::string>{"ab", "\uFFFD", "cd"}));
    // Clause splitting, by contrast, keeps the replacement character inside the clause next to the
    // letters.
    EXPECT_EQ(PocketTtsSynthesizer::splitAtClauseBoundaries("ab\xFF c"), (std::vector<std::string>{"ab\uFFFD c"}));
}

}  // namespace
