#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

struct SanitizedVocabularyTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};

// Cleans one vocabulary text read from a file and says what looked wrong, in
// this order: "contains control characters" (the text is then rebuilt without
// its tabs, line breaks and other white space, plain spaces kept),
// "contains diacritics - consider adding ASCII alias", "contains numbers",
// "contains unusual characters" (anything but letters, marks, space
// separators, tabs, "-" and "'"). Only the first check changes the text; it is
// never trimmed. The text must be valid UTF-8.
SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text);

}  // namespace vokaline
