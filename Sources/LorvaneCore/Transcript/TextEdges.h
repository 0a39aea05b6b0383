#pragma once

#include <string_view>

// Character tests at the two ends of a UTF-8 text, as the transcript's joiners
// need them. A "character" here is what a reader sees as one: a punctuation
// mark followed by a combining mark is not that punctuation mark.
namespace lorvane::textedges {

// Removes Unicode space separators (general category Zs) and TAB from both
// ends; line breaks stay.
std::string_view trimHorizontalWhitespace(std::string_view text);

// The first character is one of , . ! ? ; : ) ] } » …
bool startsWithClosingPunctuation(std::string_view text);

// The last character is one of . ! ? …
bool endsWithSentenceEnd(std::string_view text);

}  // namespace lorvane::textedges
