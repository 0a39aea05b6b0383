/*
 * Joins strings with a separator, sizing the result once so the appends never reallocate.
 */
#include "Platform/TextJoining.h"

namespace platform {

std::string joinedText(const std::vector<std::string>& pieces, std::string_view separator) {
    // The empty case avoids size() - 1 wrapping around. Example: pieces "a", "", "b" with "\n"
    // need 2 + 2 = 4 bytes.
    size_t size = pieces.empty() ? 0 : separator.size() * (pieces.size() - 1);
    for (const std::string& piece : pieces) size += piece.size();
    std::string result;
    result.reserve(size);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) result += separator;
        result += pieces[i];
    }
    return result;
}

}  // namespace platform
