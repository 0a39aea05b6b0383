#include "Lorvane/UI/SummaryPresentation.h"

namespace lorvane {

// Returns none for every record and language, so no presentation is ever built.
std::optional<SummaryPresentation> SummaryPresentation::make(const TranscriptRecord&, InterfaceLanguage) {
    return std::nullopt;
}

std::string SummaryPresentation::plainText() const { return {}; }

}  // namespace lorvane
