#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Cuts a long phoneme string into pieces that one model pass can take.
// Lengths count characters (grapheme clusters); white space is the Unicode
// White_Space property, line breaks included.
namespace vokaline::PhonemeChunker {

// A set of characters, each a grapheme cluster in UTF-8.
using CharacterSet = std::set<std::string, std::less<>>;

// , . ; : ! ? … (U+2026) — (U+2014)
const CharacterSet& defaultBoundaryPunctuation();

// The pieces in text order, each at most `maxLength` characters before it is
// trimmed of white space; pieces that trim to nothing are dropped. A text that
// fits is one piece. Otherwise each window is cut after its last white-space or
// boundary character (never after the window's first character), or hard after
// `maxLength` characters when it has none. Malformed UTF-8 reads as U+FFFD.
// Throws std::invalid_argument for a limit below 1.
std::vector<std::string> chunk(std::string_view text, int maxLength, const CharacterSet& boundaryPunctuation);

}  // namespace vokaline::PhonemeChunker
