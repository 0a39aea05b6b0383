/*
 * Maps each KokoroAneVariant to its raw name, its repository, its default voice and whether its
 * voice packs sit in a voices subfolder. All four come from one table indexed by the enum value,
 * so the rows must follow the order english, mandarin, japanese. Lookups by name scan allCases.
 */
#include "Vokaline/TTS/KokoroAne/KokoroAneVariant.h"

#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"

namespace vokaline::kokoro_ane_variant {

namespace {

struct Row {
    std::string_view rawValue;
    Repo repo;
    std::string_view defaultVoice;
    bool useVoicesSubdir;
};

// Only English keeps its voice packs directly in the variant's folder. rows.at throws
// std::out_of_range for an enum value outside the table.
const Row& row(KokoroAneVariant variant) {
    static constexpr std::array<Row, 3> rows = {{
        {"english", Repo::kokoroAne, KokoroAneConstants::defaultVoice, false},
        {"mandarin", Repo::kokoroAneZh, KokoroAneConstants::defaultVoiceMandarin, true},
        {"japanese", Repo::kokoroAneJa, KokoroAneConstants::defaultVoiceJapanese, true},
    }};
    return rows.at(static_cast<size_t>(variant));
}

}  // namespace

std::string rawValue(KokoroAneVariant variant) { return std::string(row(variant).rawValue); }

std::optional<KokoroAneVariant> fromRawValue(std::string_view text) {
    for (KokoroAneVariant variant : allCases)
        if (row(variant).rawValue == text) return variant;
    return std::nullopt;
}

Repo repo(KokoroAneVariant variant) { return row(variant).repo; }

std::string_view defaultVoice(KokoroAneVariant variant) { return row(variant).defaultVoice; }

bool useVoicesSubdir(KokoroAneVariant variant) { return row(variant).useVoicesSubdir; }

}  // namespace vokaline::kokoro_ane_variant
