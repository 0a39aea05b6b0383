/*
 * Converts each PocketTtsModelPlacement to its text form and back; the two functions are inverses
 * over "gpu", "ane" and "ane-state", and any other text gives no placement.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// Where the PocketTTS models run.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

inline std::string rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    // Reached only for a value outside the three named cases, which maps to an empty string.
    return {};
}

inline std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view rawValue) {
    if (rawValue == "gpu") return PocketTtsModelPlacement::gpu;
    if (rawValue == "ane") return PocketTtsModelPlacement::ane;
    if (rawValue == "ane-state") return PocketTtsModelPlacement::aneState;
    return std::nullopt;
}

}  // namespace vokaline
