#pragma once

#include <string>
#include <string_view>

namespace vokaline::EnglishTextNormalizer {

// The text with its numerals written as English words, so that the lexicon and
// the grapheme-to-phoneme model only see words. Five rules run in order, each
// on the previous one's output: a clock time with a meridiem ("3:30 pm" → "three
// thirty p m"), a decimal ("3.14" → "three point one four"), an ordinal with its
// suffix ("21st" → "twenty first"), a run with leading zeros ("007" → "zero zero
// seven") and a plain cardinal ("2024" → "two thousand twenty four"). A numeral
// touching a letter, a digit group ("1,000"), a dotted number or a bare clock
// time matches no rule; a numeral that cannot be spelled stays in digits; text
// outside the rewritten numerals comes back as it was. Never fails; a
// malformed UTF-8 sequence reads as U+FFFD. Safe from several threads at once.
std::string normalize(std::string_view text);

}  // namespace vokaline::EnglishTextNormalizer
