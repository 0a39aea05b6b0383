/*
 * Turns a pinyin syllable into a toneless base and a tone number, taken either from tone marks or
 * from a trailing digit. normalize first repairs malformed UTF-8 and splits the text into
 * characters. It then maps each marked letter through the markedLetters table, composing
 * decomposed marks with form C first. parseDigitForm accepts only a–z and ü before a digit 1–5,
 * and both functions spell ü as 'v'.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"

#include <array>
#include <utility>

namespace vokaline::MandarinPinyinNormalizer {

namespace {

// One row of the table: the precomposed letter, the ASCII letter it adds to the base, and its
// tone.
struct MarkedLetter {
    char32_t letter;
    char base;
    int tone;  // 0: the letter carries no tone
};

// The 29 lower-case precomposed letters that carry a tone mark (and ü).
constexpr std::array<MarkedLetter, 29> markedLetters = {{
    {U'\u0101', 'a', 1}, {U'\u00E1', 'a', 2}, {U'\u01CE', 'a', 3}, {U'\u00E0', 'a', 4}, {U'\u0113', 'e', 1},
    {U'\u00E9', 'e', 2}, {U'\u011B', 'e', 3}, {U'\u00E8', 'e', 4}, {U'\u012B', 'i', 1}, {U'\u00ED', 'i', 2},
    {U'\u01D0', 'i', 3}, {U'\u00EC', 'i', 4}, {U'\u014D', 'o', 1}, {U'\u00F3', 'o', 2}, {U'\u01D2', 'o', 3},
    {U'\u00F2', 'o', 4}, {U'\u016B', 'u', 1}, {U'\u00FA', 'u', 2}, {U'\u01D4', 'u', 3}, {U'\u00F9', 'u', 4},
    {U'\u01D6', 'v', 1}, {U'\u01D8', 'v', 2}, {U'\u01DA', 'v', 3}, {U'\u01DC', 'v', 4}, {U'\u0144', 'n', 2},
    {U'\u0148', 'n', 3}, {U'\u01F9', 'n', 4}, {U'\u1E3F', 'm', 2}, {U'\u00FC', 'v', 0},
}};

// The number of UTF-8 bytes the scalar takes, using the thresholds 0x80, 0x800 and 0x10000.
std::size_t utf8Length(char32_t scalar) { return scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4; }

// The character's entry when it is one marked letter, precomposed or not.
const MarkedLetter* markedLetter(std::string_view character) {
    if (character.size() < 2) return nullptr;  // ASCII carries no mark
    // Form C folds a base letter plus a combining mark into its precomposed letter. The length
    // check then rejects any character that stays more than one scalar, such as a letter with two
    // marks.
    const std::string composed = platform::normalizedNFC(character);
    const char32_t scalar = platform::firstScalar(composed);
    if (utf8Length(scalar) != composed.size()) return nullptr;
    for (const auto& entry : markedLetters)
        if (entry.letter == scalar) return &entry;
    return nullptr;
}

}  // namespace

Syllable normalize(std::string_view pinyin) {
    Syllable syllable;
    const std::string wellFormed = platform::wellFormedUTF8(pinyin);
    for (const std::string_view character : platform::splitIntoCharacters(wellFormed)) {
        if (const MarkedLetter* entry = markedLetter(character)) {
            syllable.base += entry->base;
            // ü has tone 0, so it adds 'v' to the base without touching the tone. For "lǜ" the
            // base becomes "lv" with tone 4, and with no mark the default tone 5 stays.
            if (entry->tone != 0) syllable.tone = entry->tone;
        } else {
            syllable.base += character;
        }
    }
    return syllable;
}

std::optional<Syllable> parseDigitForm(std::string_view pinyin) {
    if (pinyin.empty()) return std::nullopt;
    const char last = pinyin.back();
    if (last < '1' || last > '5') return std::nullopt;
    // Only the part before the digit is lower-cased, so "LV4" gives "lv" with tone 4. A bare digit
    // such as "3" leaves nothing, and the call fails.
    const std::string rest = platform::lowercasedLocaleIndependent(pinyin.substr(0, pinyin.size() - 1));
    if (rest.empty()) return std::nullopt;
    Syllable syllable{"", last - '0', false};
    for (const std::string_view character : platform::splitIntoCharacters(rest)) {
        if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
            syllable.base += character[0];
        else if (platform::normalizedNFC(character) == "\u00FC")
            syllable.base += 'v';
        else
            return std::nullopt;
    }
    return syllable;
}

}  // namespace vokaline::MandarinPinyinNormalizer
