#pragma once

#include "Vokaline/TTS/Shared/LexiconAssetCache.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Turns English text into one IPA string for StyleTTS2: numerals spelled out,
// the text split into words and punctuation, and each word resolved in turn by
// the letter names of a few initialisms, the lexicon, the letter names of short
// all-capital words and last the shared grapheme-to-phoneme model; a word
// nothing resolves is passed through as written. Pieces are joined by single
// spaces, punctuation being pieces of its own. An immutable value: copies
// share the two tables.
class StyleTTS2Phonemizer {
public:
    using Table = LexiconAssetCache::Table;

    // The lexicon tables as LexiconAssetCache hands them out (keys in form C);
    // null reads as empty.
    StyleTTS2Phonemizer(std::shared_ptr<const Table> wordToPhonemes,
                        std::shared_ptr<const Table> caseSensitiveWordToPhonemes);

    // "" for blank text. Blocks while the shared grapheme-to-phoneme model
    // works on a word. Throws StyleTTS2Error phonemizationFailed when no token
    // gave output.
    std::string phonemize(std::string_view text) const;

    // The text cleaner's ids of phonemize(text), after the pad.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // Each of the shorthand capitals A, O, I, Y and W replaced by the
    // diphthong it stands for.
    static std::string expandMisakiShorthand(std::string_view text);

    // Words (letters, numbers, "'" and "-") and every other character as a
    // token of its own; white space separates. Malformed UTF-8 reads as U+FFFD.
    static std::vector<std::string> splitWords(std::string_view text);

private:
    std::optional<std::string> lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    std::shared_ptr<const Table> wordToPhonemes_;
    std::shared_ptr<const Table> caseSensitiveWordToPhonemes_;
};

}  // namespace vokaline
