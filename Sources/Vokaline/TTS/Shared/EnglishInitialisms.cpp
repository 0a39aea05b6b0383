/*
 * Builds the initialism set once, on first call; its transparent comparator lets callers look up a
 * string_view directly.
 */
#include "Vokaline/TTS/Shared/EnglishInitialisms.h"

namespace vokaline::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> overrides = {"AI", "US"};
    return overrides;
}

}  // namespace vokaline::EnglishInitialisms
