/*
 * Describes the single offered speech model through constexpr lookups: its stored raw value and
 * parser, display and short names, about text, download size figures and support flags. Every
 * per-profile lookup except productionProfile ignores its argument, since the enum has one case.
 * The parser accepts only the exact string "multilingual_v3" and gives nullopt for anything else.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lorvane {

// The speech model the application offers.
enum class SpeechModelProfile { multilingualV3 };

inline constexpr std::array<SpeechModelProfile, 1> allSpeechModelProfiles = {SpeechModelProfile::multilingualV3};
inline constexpr SpeechModelProfile productionDefaultSpeechModelProfile = SpeechModelProfile::multilingualV3;

constexpr std::string_view rawValue(SpeechModelProfile) { return "multilingual_v3"; }
constexpr std::optional<SpeechModelProfile> speechModelProfileFromRawValue(std::string_view raw) {
    if (raw == "multilingual_v3") return SpeechModelProfile::multilingualV3;
    return std::nullopt;
}

constexpr std::string_view displayName(SpeechModelProfile) { return "Multilingual (Parakeet TDT v3)"; }
constexpr std::string_view shortName(SpeechModelProfile) { return "Parakeet TDT v3"; }
constexpr std::string_view aboutModelText(SpeechModelProfile) {
    return "Vokaline · Parakeet TDT v3 multilingual (CoreML / ANE)";
}
// The byte estimate and the two size texts are separate literals, so changing the estimate does
// not update the text shown to the user, nor the reverse.
constexpr int64_t estimatedDownloadBytes(SpeechModelProfile) { return 482'344'960; }
constexpr std::string_view downloadSizeText(SpeechModelProfile) { return "about 460 MB"; }
constexpr std::string_view russianDownloadSizeText(SpeechModelProfile) { return "около 460 МБ"; }
constexpr SpeechModelProfile productionProfile(SpeechModelProfile profile) { return profile; }
constexpr bool isProductionSupported(SpeechModelProfile) { return true; }

}  // namespace lorvane
