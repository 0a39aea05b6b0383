/*
 * Maps each KokoroAneStage to its case name and its compiled-model bundle name, using one table
 * indexed by the enum value. The rows must therefore stay in the enum's declaration order.
 */
#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"

#include "Vokaline/Hub/Catalogue/ModelNames.h"

namespace vokaline::kokoro_ane_stage {

namespace {

struct Row {
    std::string_view rawValue;
    std::string_view bundleName;
};

const Row& row(KokoroAneStage stage) {
    namespace names = ModelNames::KokoroAne;
    static constexpr std::array<Row, 7> rows = {{
        {"albert", names::albert},
        {"postAlbert", names::postAlbert},
        {"alignment", names::alignment},
        {"prosody", names::prosody},
        {"noise", names::noise},
        {"vocoder", names::vocoder},
        {"tail", names::tail},
    }};
    // rows.at throws std::out_of_range for a value outside the seven stages, rather than reading
    // past the table.
    return rows.at(static_cast<size_t>(stage));
}

}  // namespace

std::string rawValue(KokoroAneStage stage) { return std::string(row(stage).rawValue); }

// A linear, case-sensitive scan over allCases; unknown text gives std::nullopt.
std::optional<KokoroAneStage> fromRawValue(std::string_view text) {
    for (KokoroAneStage stage : allCases)
        if (row(stage).rawValue == text) return stage;
    return std::nullopt;
}

std::string_view bundleName(KokoroAneStage stage) { return row(stage).bundleName; }

}  // namespace vokaline::kokoro_ane_stage
