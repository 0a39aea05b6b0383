/*
 * Membership tests over the constant language tables use a linear search with exact,
 * case-sensitive matching.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"

#include <algorithm>

namespace vokaline::Supertonic3Constants {

bool isAvailableLanguage(std::string_view code) {
    return std::find(availableLanguages.begin(), availableLanguages.end(), code) != availableLanguages.end();
}

bool isCJKLanguage(std::string_view code) {
    return std::find(cjkLanguages.begin(), cjkLanguages.end(), code) != cjkLanguages.end();
}

// For example, "ja" gives 57, while "fr" or any unknown code gives 70.
int maxChunkLength(std::string_view code) { return isCJKLanguage(code) ? maxChunkLengthCJK : maxChunkLengthLatin; }

}  // namespace vokaline::Supertonic3Constants
