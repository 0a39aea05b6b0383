#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware text helpers over UTF-8 strings. "Characters" here are
// user-perceived characters (grapheme clusters); white space is the Unicode
// White_Space property (blanks, tabs and every kind of line break).
namespace platform {

// Whether every byte is below 0x80.
bool isASCII(std::string_view text);

bool isWhitespaceOrNewline(char32_t codePoint);

// A letter, mark or number: general categories L*, M* and N*.
bool isLetterMarkOrNumber(char32_t codePoint);

// The first Unicode scalar of a character (or of any text): U+FFFD when its
// bytes are malformed, U+0000 for empty text. A character's class below is
// the class of its first scalar.
char32_t firstScalar(std::string_view character);

// A letter: general categories L* (not marks, not numbers).
bool isLetter(char32_t codePoint);
// A mark: general categories M* (combining accents among them).
bool isMark(char32_t codePoint);
// A decimal digit of any script: general category Nd.
bool isDecimalDigit(char32_t codePoint);
// Any Unicode numeric type (decimal digits of every script, "½", "²", "Ⅻ", "〇", "一").
bool isNumeric(char32_t codePoint);
// The Uppercase property (capital letters, also "Ⅻ" and circled capitals).
bool isUppercase(char32_t codePoint);

// Whether any scalar of the character (or text) has the Emoji or the
// Emoji_Presentation property; "#", "*", the digits, "©" and "®" have Emoji.
bool containsEmojiScalar(std::string_view character);

// Line feed, vertical tab, form feed, carriage return, U+0085, U+2028, U+2029.
bool isNewline(char32_t codePoint);

// Removes white space and line breaks at both ends.
std::string trimmedWhitespaceAndNewlines(std::string_view text);
// Removes line breaks (only) at both ends.
std::string trimmedNewlines(std::string_view text);

// The lines between line breaks (isNewline), empty ones included: "\r\n" is
// two breaks with an empty line between, and a text ending in a break ends in
// an empty line. Malformed bytes belong to their line.
std::vector<std::string_view> splitAtNewlines(std::string_view text);

// The pieces between runs of white space, empty pieces dropped.
std::vector<std::string> splitAtWhitespace(std::string_view text);

// Case mapping of the root locale (the same result in every user locale), with
// the full mappings ("ß" upper-cases to "SS").
std::string lowercasedLocaleIndependent(std::string_view text);
std::string uppercasedLocaleIndependent(std::string_view text);

// Lower case by the rules of a locale ("tr", "ru_RU"); the root locale's for "".
std::string lowercasedInLocale(std::string_view text, const std::string& localeName);

// Full Unicode case folding (for comparisons that ignore letter case).
std::string caseFolded(std::string_view text);

// The text with only the code points `keep` accepts (whole code points, not
// characters; a malformed sequence is judged as U+FFFD and kept as it was).
std::string keepingCodePoints(std::string_view text, bool (*keep)(char32_t));

// Unicode normalisation form C (canonical composition); malformed UTF-8 reads as U+FFFD.
std::string normalizedNFC(std::string_view text);
// Whether the text is already in form C, so that normalizedNFC would return it
// unchanged (malformed UTF-8 never is). Allocates nothing.
bool isNormalizedNFC(std::string_view text);
// Unicode normalisation form KC (compatibility composition: "ﬁ" becomes "fi",
// a full-width "Ａ" "A", a no-break space a space); malformed UTF-8 reads as U+FFFD.
std::string normalizedNFKC(std::string_view text);
// Unicode normalisation form KD (compatibility decomposition: "ﬁ" becomes "fi",
// "é" an "e" and U+0301, a Hangul syllable its jamo); malformed UTF-8 reads as U+FFFD.
std::string normalizedNFKD(std::string_view text);

// Diacritics folded away: decomposed (form D), nonspacing marks (Mn) removed,
// composed again (form C); "Café" becomes "Cafe", "ß" and "ø" stay.
std::string removingDiacritics(std::string_view text);

size_t characterCount(std::string_view text);

// The characters in order, each a view into `text`.
std::vector<std::string_view> splitIntoCharacters(std::string_view text);

// The Unicode scalars in order, each a view into `text`; a malformed sequence
// is one piece of its own (the bytes that read as one U+FFFD).
std::vector<std::string_view> splitIntoScalars(std::string_view text);

// The first `count` characters (the whole text when it is shorter).
std::string characterPrefix(std::string_view text, size_t count);
// The last `count` characters (the whole text when it is shorter).
std::string characterSuffix(std::string_view text, size_t count);

}  // namespace platform
