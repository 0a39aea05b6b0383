/*
 * Produces the normalised form used to compare texts word by word and splits it into words by
 * scanning UTF-8 scalars with ICU's U8_NEXT.
 */
#include "LorvaneCore/Text/ComparisonForm.h"

#include "LorvaneCore/Text/UnicodeText.h"

#include <unicode/utf8.h>

namespace lorvane {

std::string comparisonForm(std::string_view text) {
    std::string form = lowercasedLocaleIndependent(normalizedNFC(text));
    static const std::string yo = "ё";
    static const std::string ye = "е";
    // "ё" and "е" are both two bytes in UTF-8, so each replacement keeps the length, and the
    // search resumes just past the inserted letter; an upper-case "Ё" was already lowered above.
    for (size_t at = form.find(yo); at != std::string::npos; at = form.find(yo, at + ye.size()))
        form.replace(at, yo.size(), ye);
    return form;
}

std::vector<std::string> comparisonWords(std::string_view text) {
    const std::string form = comparisonForm(text);
    std::vector<std::string> words;
    std::string current;
    const auto* bytes = reinterpret_cast<const uint8_t*>(form.data());
    const auto length = static_cast<int32_t>(form.size());
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        // An ill-formed sequence gives a negative c and separates words, like a blank or
        // punctuation; for example, "Ёлка, ёж!" gives "елка" and "еж".
        if (c >= 0 && isLetterMarkOrNumber(static_cast<char32_t>(c))) {
            current.append(form, static_cast<size_t>(start), static_cast<size_t>(offset - start));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    // The last word is flushed here because the text may end on a letter.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace lorvane
