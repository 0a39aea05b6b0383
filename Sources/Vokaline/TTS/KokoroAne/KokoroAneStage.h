#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The seven stages of the Kokoro acoustic model, in chain order.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace kokoro_ane_stage {

inline constexpr std::array<KokoroAneStage, 7> allCases = {
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// The case name: "albert", "postAlbert", …
std::string rawValue(KokoroAneStage stage);
std::optional<KokoroAneStage> fromRawValue(std::string_view text);
// The stage's compiled model inside the variant's folder ("KokoroAlbert.mlmodelc", …).
std::string_view bundleName(KokoroAneStage stage);

}  // namespace kokoro_ane_stage
}  // namespace vokaline
