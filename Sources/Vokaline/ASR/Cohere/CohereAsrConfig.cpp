/*
 * Keeps each language's code, English name and vocabulary token in one table indexed by the
 * enumeration's value. It finds a language by exact code with a linear search and builds the
 * ten-token decoder prompt around the language token.
 */
#include "Vokaline/ASR/Cohere/CohereAsrConfig.h"

namespace vokaline::CohereAsrConfig {

namespace {

struct Row {
    const char* rawValue;
    const char* englishName;
    int32_t tokenId;
};

// One row per case, in the enumeration's order.
constexpr std::array<Row, 14> rows = {{
    {"en", "English", 62},
    {"fr", "French", 69},
    {"de", "German", 76},
    {"es", "Spanish", 169},
    {"it", "Italian", 97},
    {"pt", "Portuguese", 149},
    {"nl", "Dutch", 60},
    {"pl", "Polish", 148},
    {"el", "Greek", 77},
    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98},
    {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194},
    {"ko", "Korean", 110},
}};

// rows.at checks the index, so a value outside the fourteen cases throws std::out_of_range.
const Row& row(Language language) { return rows.at(static_cast<size_t>(language)); }

}  // namespace

std::string rawValue(Language language) { return row(language).rawValue; }

std::string englishName(Language language) { return row(language).englishName; }

int32_t tokenId(Language language) { return row(language).tokenId; }

std::optional<Language> language(std::string_view rawValue) {
    for (const Language candidate : allLanguages)
        if (rawValue == row(candidate).rawValue) return candidate;
    return std::nullopt;
}

std::array<int32_t, promptLength> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int32_t token = tokenId(language);
    // For French this is 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13.
    return {wordBoundary, startOfContext, startToken, emoUndefined, token, token, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace vokaline::CohereAsrConfig
