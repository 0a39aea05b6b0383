#pragma once

#include <cstdint>
#include <string>

namespace vokaline::SpellOutFormatter {

// The English words of a whole number, as the say-as interpreter speaks it:
// "forty-two", "one hundred five" (no "and"), groups of three digits with
// thousand … quadrillion and zero groups left out ("one million two hundred
// thousand seven"), "minus " before a negative number's magnitude. Magnitudes
// of 10^18 and more stay digits with comma grouping ("1,000,000,000,000,000,000").
std::string spellOut(std::int64_t number);

}  // namespace vokaline::SpellOutFormatter
