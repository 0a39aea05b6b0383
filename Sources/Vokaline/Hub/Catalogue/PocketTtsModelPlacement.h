#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// Where the PocketTTS models run: on the graphics processor, as Neural-Engine
// variants, or as Neural-Engine models that keep their key/value cache as model state.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

namespace pocket_tts_model_placement {

// "gpu", "ane" or "ane-state".
inline std::string rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return {};
}

// The placement whose raw value is exactly the text.
inline std::optional<PocketTtsModelPlacement> fromRawValue(std::string_view text) {
    for (PocketTtsModelPlacement placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState}) {
        if (text == rawValue(placement)) return placement;
    }
    return std::nullopt;
}

}  // namespace pocket_tts_model_placement
}  // namespace vokaline
