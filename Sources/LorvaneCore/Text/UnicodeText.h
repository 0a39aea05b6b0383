#pragma once

// The Unicode text helpers live in the platform layer, which the speech
// package shares with the engine; the engine calls them by their plain names.
#include "Platform/UnicodeText.h"

namespace lorvane {

using platform::caseFolded;
using platform::characterCount;
using platform::characterPrefix;
using platform::characterSuffix;
using platform::isLetterMarkOrNumber;
using platform::isNewline;
using platform::isWhitespaceOrNewline;
using platform::lowercasedInLocale;
using platform::lowercasedLocaleIndependent;
using platform::normalizedNFC;
using platform::normalizedNFKC;
using platform::splitAtNewlines;
using platform::splitAtWhitespace;
using platform::splitIntoCharacters;
using platform::trimmedNewlines;
using platform::trimmedWhitespaceAndNewlines;
using platform::uppercasedLocaleIndependent;

}  // namespace lorvane
