/*
 * Converts English text into a Kokoro phoneme string. phonemize trims the text and splitWords cuts
 * it into words and single punctuation characters. resolveWord then tries, in turn, the custom
 * lexicon, letter names for listed initialisms, the case-sensitive and general lexicon tables,
 * letter names for short all-capital words, and last the caller's fallback. Allowed punctuation is
 * appended to the previous output piece, and anything else without a pronunciation is dropped.
 */
#include "Vokaline/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"

#include "Platform/TextJoining.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/Shared/EnglishInitialisms.h"

namespace vokaline {

namespace {

const AppLogger& kokoroAneEnglishPhonemizerLogger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

// Lower-cased spellings, apostrophe included, of words that begin with one. splitWords keeps such
// a leading apostrophe inside the word instead of emitting it as punctuation.
const std::set<std::string, std::less<>>& knownLeadingApostropheWords() {
    static const std::set<std::string, std::less<>> words = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words;
}

// Only the first scalar of a cluster is tested, so "e" plus a combining accent counts as a letter
// by its base.
bool isLetter(std::string_view character) { return platform::isLetter(platform::firstScalar(character)); }

bool isLetterOrNumber(std::string_view character) {
    const char32_t scalar = platform::firstScalar(character);
    return platform::isLetter(scalar) || platform::isNumeric(scalar);
}

// Whether the apostrophe at `position` begins one of the known words ("'Twas").
bool startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters, size_t position) {
    // Collects the letters right after the apostrophe up to the first non-letter. For "'Twas," the
    // run is "Twas", which is lower-cased and prefixed to give "'twas", a member of the set. A
    // digit ends the run.
    std::string run;
    for (size_t index = position + 1; index < characters.size() && isLetter(characters[index]); ++index)
        run += characters[index];
    if (run.empty()) return false;
    return knownLeadingApostropheWords().contains("'" + platform::lowercasedLocaleIndependent(run));
}

// Concatenates one word's phoneme tokens with no separator; spaces are only put between words.
std::string joinedTokens(const std::vector<std::string>& tokens) { return platform::joinedText(tokens, ""); }

}  // namespace

// Null tables become empty ones, so later lookups need no null check. Custom words and punctuation
// are re-keyed through canonicalKey to match the canonicalised lookups. Two custom words with the
// same key keep the later one.
KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(std::shared_ptr<const Table> wordToPhonemes,
                                                       std::shared_ptr<const Table> caseSensitiveWordToPhonemes,
                                                       const TextMap<std::string>& customLexicon,
                                                       const std::set<std::string>& allowedPunctuation)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const Table>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const Table>()) {
    TextMap<std::string> custom;
    for (const auto& [word, phonemes] : customLexicon)
        custom.insert_or_assign(LexiconAssetCache::canonicalKey(word), phonemes);
    customLexicon_ = std::make_shared<const TextMap<std::string>>(std::move(custom));
    std::set<std::string, std::less<>> punctuation;
    for (const std::string& character : allowedPunctuation)
        punctuation.insert(LexiconAssetCache::canonicalKey(character));
    allowedPunctuation_ = std::make_shared<const std::set<std::string, std::less<>>>(std::move(punctuation));
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view input) {
    // Malformed bytes are replaced before the character split, so the split works on valid text.
    const std::string text = platform::wellFormedUTF8(input);
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(text);
    std::vector<std::string> pieces;
    std::string word;
    // clear() after the move leaves the buffer empty whatever state the move left it in.
    const auto endWord = [&] {
        if (!word.empty()) pieces.push_back(std::move(word));
        word.clear();
    };
    for (size_t index = 0; index < characters.size(); ++index) {
        const std::string_view character = characters[index];
        if (platform::isWhitespaceOrNewline(platform::firstScalar(character))) {
            endWord();
        } else if (character == "'") {
            // Inside a word, an apostrophe stays only when a letter or digit follows. So "don't"
            // is one word, while in "dogs' " the word ends and "'" is emitted as its own piece.
            if (!word.empty()) {
                if (index + 1 < characters.size() && isLetterOrNumber(characters[index + 1])) {
                    word += character;
                } else {
                    endWord();
                    pieces.emplace_back("'");
                }
            } else if (startsKnownLeadingApostropheWord(characters, index)) {
                word = "'";
            } else {
                pieces.emplace_back("'");
            }
        } else if (isLetterOrNumber(character) || character == "-") {
            word += character;
        } else {
            // Any other character ends the word and stands alone; for example, "Hi!" gives "Hi"
            // and "!".
            endWord();
            pieces.emplace_back(character);
        }
    }
    endWord();
    return pieces;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    // Lower-cases first, then filters, so "Rock-n-Roll!" becomes "rocknroll".
    return platform::keepingCodePoints(platform::lowercasedLocaleIndependent(word), [](char32_t codePoint) {
        return codePoint == U'\'' || platform::isLetter(codePoint) || platform::isMark(codePoint) ||
               platform::isDecimalDigit(codePoint);
    });
}

// Each character needs a non-empty entry in the case-sensitive table under its canonical key, and
// one missing letter gives none for the whole word. Letters are joined with spaces, so "USA"
// yields three space-separated letter pronunciations.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
    std::vector<std::string> letters;
    for (const std::string_view character : platform::splitIntoCharacters(word)) {
        const std::vector<std::string>* tokens =
            LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, LexiconAssetCache::canonicalKey(character));
        if (!tokens || tokens->empty()) return std::nullopt;
        letters.push_back(joinedTokens(*tokens));
    }
    // An empty word has no letters and so gives none.
    if (letters.empty()) return std::nullopt;
    return platform::joinedText(letters, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string& word,
                                                                   const Fallback& fallback) const {
    // Each stage tries the written form before the normalised key, so an entry for the exact
    // casing wins over the lower-cased one.
    const std::string written = LexiconAssetCache::canonicalKey(word);
    const std::string key = LexiconAssetCache::canonicalKey(normalizeKey(word));
    // A custom lexicon hit is returned as is and overrides every table.
    for (const std::string* lookup : {&written, &key}) {
        const auto custom = customLexicon_->find(*lookup);
        if (custom != customLexicon_->end()) return custom->second;
    }
    // Listed initialisms are matched on the raw word and spelled before the lexicon is consulted.
    // If a letter lacks an entry, the warning is logged and the word continues through the normal
    // lookup.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
        kokoroAneEnglishPhonemizerLogger().warning(
            "Letter-name override '" + word +
            "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
            "pronunciation");
    }
    // Order: case-sensitive table by written form, then by key, then the general table by key. An
    // entry that is found but empty stops this chain and falls through to spelling and the
    // fallback.
    const std::vector<std::string>* entry = LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, written);
    if (!entry) entry = LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, key);
    if (!entry) entry = LexiconAssetCache::entry(*wordToPhonemes_, key);
    if (entry && !entry->empty()) return joinedTokens(*entry);
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(word);
    // Words of two to five characters that are all upper-case letters are read as initialisms. An
    // unknown "XQZ" is spelled X, Q, Z, while a six-letter "ABCDEF" goes to the fallback instead.
    const bool capitals = characters.size() >= 2 && characters.size() <= 5 &&
                          std::all_of(characters.begin(), characters.end(), [](std::string_view character) {
                              const char32_t scalar = platform::firstScalar(character);
                              return platform::isLetter(scalar) && platform::isUppercase(scalar);
                          });
    if (capitals) {
        if (auto spelled = spellAsLetterNames(word)) return spelled;
    }
    // A word with nothing left after normalising, such as "--", gives none without calling the
    // fallback.
    if (key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    // A throwing fallback is logged and rethrown unchanged; phonemize does not catch it, so one
    // failing word ends the whole call.
    try {
        tokens = fallback(key);
    } catch (...) {
        kokoroAneEnglishPhonemizerLogger().warning("G2P failed on word '" + key +
                                                   "': " + describe(std::current_exception()));
        throw;
    }
    // An empty token list counts as no pronunciation, and the word is skipped with a warning.
    if (tokens && !tokens->empty()) return joinedTokens(*tokens);
    kokoroAneEnglishPhonemizerLogger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
    return std::nullopt;
}

bool KokoroAneEnglishPhonemizer::allowsPunctuation(std::string_view character) const {
    // ASCII is matched as is. Any other character also gets a second try under its canonical key,
    // the form the set was built with.
    if (allowedPunctuation_->contains(character)) return true;
    return !platform::isASCII(character) && allowedPunctuation_->contains(LexiconAssetCache::canonicalKey(character));
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string trimmed = platform::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> output;
    for (const std::string& piece : splitWords(trimmed)) {
        if (piece.empty()) continue;
        // A single character that is not a letter or digit is a punctuation candidate, while a
        // single letter or digit goes through resolveWord.
        const bool single = platform::characterCount(piece) == 1;
        if (single && !isLetterOrNumber(piece)) {
            if (!allowsPunctuation(piece)) continue;
            // Allowed punctuation is glued onto the previous phoneme word with no space, or
            // becomes its own piece when nothing precedes it. Punctuation that is not allowed is
            // dropped.
            if (output.empty())
                output.push_back(piece);
            else
                output.back() += piece;
            continue;
        }
        if (auto phonemes = resolveWord(piece, fallback)) output.push_back(std::move(*phonemes));
    }
    // If every piece was dropped, the joined result is empty and reported as a failure quoting the
    // trimmed input.
    std::string result = platform::joinedText(output, " ");
    if (result.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return result;
}

}  // namespace vokaline
