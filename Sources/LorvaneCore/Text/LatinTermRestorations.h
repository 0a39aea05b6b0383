#pragma once

#include "LorvaneCore/Text/TranscriptCorrection.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace lorvane {

// Rules that turn a Cyrillic rendering of a product or technology name back
// into its Latin form ("кубернетес" → "Kubernetes"), one rule per source, in
// their fixed order. Nothing on the transcription road applies them; they are
// part of the composed list of `dictationCorrections`.
struct LatinTermRestorations {
    static constexpr size_t count = 74;
    static const std::vector<TranscriptCorrection>& all();  // built once, thread-safe
};

// Ordinary Russian words that share their sound with a technical name
// ("питон", "кафка") and therefore are never restoration sources. Nothing
// consults the list when rules are composed or applied.
inline constexpr size_t RUSSIAN_WORDS_NEVER_RESTORED_COUNT = 79;
extern const std::array<std::string_view, RUSSIAN_WORDS_NEVER_RESTORED_COUNT> RUSSIAN_WORDS_NEVER_RESTORED;

}  // namespace lorvane
