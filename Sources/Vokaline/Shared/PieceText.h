#pragma once

#include <functional>
#include <string>
#include <string_view>

// Text helpers for vocabulary pieces, whose word-initial pieces begin with the
// boundary mark "▁" (U+2581). "White space" here is the space separators and
// the tab; line breaks are kept.
namespace vokaline {

// Every "▁" turned into a space.
std::string replacingWordBoundaries(std::string_view text);
// Every "▁" removed.
std::string removingWordBoundaries(std::string_view text);
// Space separators and tabs removed from both ends (invalid UTF-8 stops the trim).
std::string_view trimmingSpacesAndTabs(std::string_view text);
// Whether every Unicode scalar of the UTF-8 text passes `test` (false for invalid UTF-8).
bool everyScalar(std::string_view text, const std::function<bool(char32_t)>& test);
// The text without the scalars that `trimmed` picks at both ends (invalid UTF-8 stops the trim).
std::string_view trimmingScalars(std::string_view text, const std::function<bool(char32_t)>& trimmed);
// A space separator or a tab.
bool isSpaceOrTab(char32_t scalar);
// Concatenated pieces as text: "▁" turned into spaces, spaces and tabs trimmed.
std::string textFromJoinedPieces(std::string_view joined);
// Whether the text begins with "▁" or a space.
bool startsWithWordBoundary(std::string_view text);
// The text without its leading "▁" or space (unchanged when it has none).
std::string_view droppingWordBoundary(std::string_view text);

}  // namespace vokaline
