#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The form in which recognised and edited texts are compared word by word:
// Unicode form C, lower case (root locale, full mapping), "ё" written as "е".
// The quote check and the word tallies of the polisher use it on both sides.
std::string comparisonForm(std::string_view text);

// The comparison form cut at every scalar that is not a letter, mark or digit
// (general categories L*, M*, N*), empty pieces dropped.
std::vector<std::string> comparisonWords(std::string_view text);

}  // namespace lorvane
