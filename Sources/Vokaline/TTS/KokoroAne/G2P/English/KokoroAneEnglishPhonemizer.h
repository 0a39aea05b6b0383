#pragma once

#include "Vokaline/Shared/TextMap.h"
#include "Vokaline/TTS/Shared/LexiconAssetCache.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Turns normalised English text into the Kokoro phoneme string: the
// pronunciations of its words joined by single spaces, with the punctuation the
// vocabulary can voice glued to the preceding word. Each word is resolved from
// the custom lexicon, the letter names of a few initialisms, the lexicon, the
// letter names of short all-capital words, and last the fallback. Words are
// compared in Unicode form C. An immutable value whose tables are shared.
class KokoroAneEnglishPhonemizer {
public:
    using Table = LexiconAssetCache::Table;
    // A word's phoneme tokens, or none; may throw its own error.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    // The lexicon tables as LexiconAssetCache hands them out (keys in form C);
    // the custom lexicon maps a word, as written or as its lookup key, to a
    // phoneme string used unchanged; the punctuation characters that may
    // appear in the output.
    KokoroAneEnglishPhonemizer(std::shared_ptr<const Table> wordToPhonemes,
                               std::shared_ptr<const Table> caseSensitiveWordToPhonemes,
                               const TextMap<std::string>& customLexicon,
                               const std::set<std::string>& allowedPunctuation);

    // Throws KokoroAneError inputProcessingFailed when the text is blank or
    // gives no phonemes, or the fallback's error.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    // Words (letters, numbers, "-" and inner apostrophes) and single
    // punctuation characters, in order; white space separates. Malformed
    // UTF-8 reads as U+FFFD.
    static std::vector<std::string> splitWords(std::string_view text);
    // The lookup key: lower-cased, keeping letters, marks, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);

private:
    std::optional<std::string> resolveWord(const std::string& word, const Fallback& fallback) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;
    bool allowsPunctuation(std::string_view character) const;

    std::shared_ptr<const Table> wordToPhonemes_;
    std::shared_ptr<const Table> caseSensitiveWordToPhonemes_;
    std::shared_ptr<const TextMap<std::string>> customLexicon_;  // keys in form C
    std::shared_ptr<const std::set<std::string, std::less<>>> allowedPunctuation_;
};

}  // namespace vokaline
