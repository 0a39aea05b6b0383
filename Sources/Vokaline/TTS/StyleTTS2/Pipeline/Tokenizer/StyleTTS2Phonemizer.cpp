/*
 * Turns English text into one space-joined phoneme string for StyleTTS2, then into token ids.
 * phonemize trims the text, runs EnglishTextNormalizer and splits the result with splitWords. It
 * then resolves each token by the first rule that works: punctuation passes through, letter-name
 * overrides are spelled out, the lexicon is tried, short all-capital words are spelled, then the
 * shared G2P model is asked, and last the token is kept as written. Lexicon and G2P pieces pass
 * through expandMisakiShorthand. The two tables are only read, so the phonemizer keeps no mutable
 * state, and encode hands its result to StyleTTS2TextCleaner.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"

#include "Platform/TextJoining.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/TTS/G2P/G2PModel.h"
#include "Vokaline/TTS/Shared/EnglishInitialisms.h"
#include "Vokaline/TTS/Shared/EnglishTextNormalizer.h"
#include "Vokaline/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include <algorithm>

namespace vokaline {

namespace {

// A function-local static, built once on first use; C++11 makes that initialization thread-safe.
const AppLogger& styleTTS2PhonemizerLogger() {
    static const AppLogger instance("StyleTTS2Phonemizer");
    return instance;
}

// Lexicon and G2P entries come as pieces. Joining them with no separator and then expanding the
// shorthand gives one pronunciation, so pieces {"h", "A"} become "h" followed by the expansion of
// A.
std::string expandedPronunciation(const std::vector<std::string>& pieces) {
    return StyleTTS2Phonemizer::expandMisakiShorthand(platform::joinedText(pieces, ""));
}

// True only when every character of the token is a text-cleaner punctuation symbol. An empty token
// has no characters and would count, but phonemize skips empty tokens first.
bool isPunctuationToken(std::string_view token) {
    const std::vector<std::string>& punctuation = StyleTTS2TextCleaner::punctuation();
    for (const std::string_view character : platform::splitIntoCharacters(token))
        if (std::find(punctuation.begin(), punctuation.end(), character) == punctuation.end()) return false;
    return true;
}

// Tests only the first scalar of the character, so a capital carrying combining marks still counts
// as capital.
bool isCapitalLetter(std::string_view character) {
    const char32_t scalar = platform::firstScalar(character);
    return platform::isUppercase(scalar) && platform::isLetter(scalar);
}

// Lower-cased, keeping only letters, decimal digits and "'" (code point by code point).
std::string normalizeKey(std::string_view word) {
    // Hyphens and other symbols vanish, so "X-Ray" gives the key "xray". A token made only of such
    // symbols gives "".
    return platform::keepingCodePoints(platform::lowercasedLocaleIndependent(word), [](char32_t codePoint) {
        return codePoint == U'\'' || platform::isLetter(codePoint) || platform::isDecimalDigit(codePoint);
    });
}

}  // namespace

// Null tables are swapped for empty ones, so every lookup can dereference without a check. Empty
// tables make spellAsLetterNames fail at once and silence the debug summary.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const Table> wordToPhonemes,
                                         std::shared_ptr<const Table> caseSensitiveWordToPhonemes)
    : wordToPhonemes_(wordToPhonemes ? std::move(wordToPhonemes) : std::make_shared<const Table>()),
      caseSensitiveWordToPhonemes_(caseSensitiveWordToPhonemes ? std::move(caseSensitiveWordToPhonemes)
                                                               : std::make_shared<const Table>()) {}

// Works byte by byte. The five capitals are ASCII, and no byte of a multibyte UTF-8 character
// equals an ASCII byte, so IPA passes through unchanged. Any other capital, such as 'T', is kept
// as it is.
std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
    std::string expanded;
    // Each replacement turns one byte into three or four. The extra 8 is only a first guess, and
    // appends reallocate beyond it.
    expanded.reserve(text.size() + 8);
    for (const char byte : text) {
        switch (byte) {
            case 'A': expanded += "e\u026A"; break;
            case 'O': expanded += "o\u028A"; break;
            case 'I': expanded += "a\u026A"; break;
            case 'Y': expanded += "\u0254\u026A"; break;
            case 'W': expanded += "a\u028A"; break;
            default: expanded += byte;
        }
    }
    return expanded;
}

// The input is made well-formed first, so the character split never meets bad bytes. For example,
// "Don't stop-now, ok?" gives ["Don't", "stop-now", ",", "ok", "?"]. White space ends a word and
// yields no token.
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view input) {
    const std::string text = platform::wellFormedUTF8(input);
    std::vector<std::string> tokens;
    std::string word;
    // A moved-from string is in an unspecified state, so clear() makes it empty again for the next
    // word.
    const auto endWord = [&] {
        if (!word.empty()) tokens.push_back(std::move(word));
        word.clear();
    };
    for (const std::string_view character : platform::splitIntoCharacters(text)) {
        const char32_t scalar = platform::firstScalar(character);
        if (platform::isWhitespaceOrNewline(scalar)) {
            endWord();
        } else if (platform::isLetter(scalar) || platform::isNumeric(scalar) || scalar == U'\'' || scalar == U'-') {
            word += character;
        } else {
            endWord();
            // Any other character becomes a one-character token and ends the word in progress.
            // Tokens are therefore never empty.
            tokens.emplace_back(character);
        }
    }
    endWord();
    return tokens;
}

// Tries the token as written in the case-sensitive table. Next it tries the normalized key in the
// case-sensitive table and then in the lower-case table. So "Mother's" falls back to "mother's".
std::optional<std::string> StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    const std::vector<std::string>* entry =
        LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, LexiconAssetCache::canonicalKey(word));
    if (!entry) {
        const std::string key = LexiconAssetCache::canonicalKey(normalizeKey(word));
        // An all-symbol token such as "--" has an empty key and is never looked up.
        if (key.empty()) return std::nullopt;
        entry = LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, key);
        if (!entry) entry = LexiconAssetCache::entry(*wordToPhonemes_, key);
    }
    // An entry that exists but has no pieces counts as missing, so the caller moves on to the next
    // rule.
    if (!entry || entry->empty()) return std::nullopt;
    return expandedPronunciation(*entry);
}

// Spells the word by looking up each character's own entry in the case-sensitive table, all or
// nothing. "NBA" gives three letter pronunciations joined by spaces, and one missing letter yields
// nullopt.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes_->empty()) return std::nullopt;
    std::vector<std::string> letters;
    for (const std::string_view character : platform::splitIntoCharacters(word)) {
        const std::vector<std::string>* entry =
            LexiconAssetCache::entry(*caseSensitiveWordToPhonemes_, LexiconAssetCache::canonicalKey(character));
        if (!entry || entry->empty()) return std::nullopt;
        letters.push_back(expandedPronunciation(*entry));
    }
    if (letters.empty()) return std::nullopt;
    return platform::joinedText(letters, " ");
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string trimmed = platform::trimmedWhitespaceAndNewlines(text);
    // Blank input returns "" before normalization, so it never reaches the phonemizationFailed
    // throw below.
    if (trimmed.empty()) return "";
    const std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalize(trimmed));
    std::vector<std::string> output;
    int lexiconHits = 0;
    int g2pHits = 0;
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        // Punctuation is kept verbatim as a piece of its own, so "hi." yields the word's phonemes,
        // a space, then ".".
        if (isPunctuationToken(token)) {
            output.push_back(token);
            continue;
        }
        // The override list is checked before the lexicon, so these initialisms are spelled even
        // when the lexicon holds a word reading. If spelling fails, the token falls through to the
        // lexicon.
        if (EnglishInitialisms::letterNameOverrides().contains(token)) {
            if (auto spelled = spellAsLetterNames(token)) {
                output.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
            styleTTS2PhonemizerLogger().notice(
                "Letter-name override '" + token +
                "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                "pronunciation");
        }
        if (auto pronunciation = lookupLexicon(token)) {
            output.push_back(std::move(*pronunciation));
            ++lexiconHits;
            continue;
        }
        // Only reached on a lexicon miss. Two to five capitals, such as "FBI", are spelled; a
        // single capital or a six-letter run goes on to G2P.
        const std::vector<std::string_view> characters = platform::splitIntoCharacters(token);
        if (characters.size() >= 2 && characters.size() <= 5 &&
            std::all_of(characters.begin(), characters.end(), isCapitalLetter)) {
            if (auto spelled = spellAsLetterNames(token)) {
                output.push_back(std::move(*spelled));
                ++lexiconHits;
                continue;
            }
        }
        // A G2P exception, a nullopt or an empty result keeps the token's graphemes. Only real G2P
        // output counts as a g2pHit.
        std::optional<std::vector<std::string>> pieces;
        try {
            pieces = G2PModel::shared().phonemize(token);
        } catch (...) {
            styleTTS2PhonemizerLogger().warning("G2P failed for '" + token +
                                                "': " + describe(std::current_exception()) + "; passing graphemes");
            output.push_back(token);
            continue;
        }
        if (!pieces || pieces->empty()) {
            styleTTS2PhonemizerLogger().notice("G2P returned nil for '" + token + "'; passing graphemes");
            output.push_back(token);
            continue;
        }
        output.push_back(expandedPronunciation(*pieces));
        ++g2pHits;
    }
    // The token count includes punctuation tokens. The summary is logged only when the lower-case
    // table has entries.
    if (!wordToPhonemes_->empty())
        styleTTS2PhonemizerLogger().debug("Phonemized " + std::to_string(tokens.size()) +
                                          " tokens \u2014 lexicon hits: " + std::to_string(lexiconHits) +
                                          ", G2P fallback: " + std::to_string(g2pHits));
    // Every token pushes exactly one piece, so output is empty only when splitWords returned
    // nothing. The message quotes the first 40 characters of the raw input.
    if (output.empty())
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  platform::characterPrefix(text, 40) + "')");
    return platform::joinedText(output, " ");
}

// The pad flag is true, so the ids start with 0.
std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace vokaline
