#pragma once

#include "Vokaline/TTS/SSML/SSMLParsedTag.h"

#include <string_view>
#include <vector>

namespace vokaline::SSMLTagParser {

// The phoneme, sub and say-as elements of well-formed UTF-8 text (names and
// attribute names in any letter case), each with its required attribute;
// anything else is not reported. An element nested in another is found on its
// own and the enclosing one is not. Sorted by start, last first.
std::vector<SSMLParsedTag> parse(std::string_view text);

}  // namespace vokaline::SSMLTagParser
