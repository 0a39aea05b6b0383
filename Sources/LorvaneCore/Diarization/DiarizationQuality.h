#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

// The offline diarizer preset, stored in the settings as its raw value.
enum class DiarizationQuality { fast, accurate };

inline constexpr std::array<DiarizationQuality, 2> allDiarizationQualities = {DiarizationQuality::fast,
                                                                              DiarizationQuality::accurate};

constexpr std::string_view rawValue(DiarizationQuality quality) {
    return quality == DiarizationQuality::accurate ? "accurate" : "fast";
}

// "fast" or "accurate" exactly; anything else (including "Fast") gives none.
constexpr std::optional<DiarizationQuality> diarizationQualityFromRawValue(std::string_view raw) {
    for (DiarizationQuality quality : allDiarizationQualities)
        if (rawValue(quality) == raw) return quality;
    return std::nullopt;
}

}  // namespace lorvane
