/*
 * One table, indexed by the enumerator's integer value, holds each pack's raw value and layer
 * count. The row order must therefore match the enum's declaration order. fromRawValue scans all
 * cases in order and compares exactly.
 */
#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

namespace vokaline::pocket_tts_language {

namespace {

struct Row {
    std::string_view rawValue;
    std::int64_t transformerLayers;
};

const Row& row(PocketTtsLanguage language) {
    static constexpr std::array<Row, allCases.size()> rows = {{
        {"english", 6},
        {"french_24l", 24},
        {"german", 6},
        {"german_24l", 24},
        {"italian", 6},
        {"italian_24l", 24},
        {"portuguese", 6},
        {"portuguese_24l", 24},
        {"spanish", 6},
        {"spanish_24l", 24},
    }};
    // at() throws std::out_of_range for a value cast outside the ten declared enumerators.
    return rows.at(static_cast<size_t>(language));
}

}  // namespace

std::string rawValue(PocketTtsLanguage language) { return std::string(row(language).rawValue); }

std::optional<PocketTtsLanguage> fromRawValue(std::string_view text) {
    for (PocketTtsLanguage language : allCases) {
        if (text == row(language).rawValue) return language;
    }
    return std::nullopt;
}

std::string repoSubdirectory(PocketTtsLanguage language) { return "v2.1/" + rawValue(language); }

std::int64_t transformerLayers(PocketTtsLanguage language) { return row(language).transformerLayers; }

}  // namespace vokaline::pocket_tts_language
