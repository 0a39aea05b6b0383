#pragma once

#include "Vokaline/Hub/Catalogue/Repo.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The three Kokoro model sets: the repository whose stage models each runs,
// its default voice and where its voice packs lie.
enum class KokoroAneVariant { english, mandarin, japanese };

namespace kokoro_ane_variant {

inline constexpr std::array<KokoroAneVariant, 3> allCases = {KokoroAneVariant::english, KokoroAneVariant::mandarin,
                                                             KokoroAneVariant::japanese};

// "english", "mandarin", "japanese".
std::string rawValue(KokoroAneVariant variant);
// The variant whose raw value is exactly the text (case-sensitive).
std::optional<KokoroAneVariant> fromRawValue(std::string_view text);
Repo repo(KokoroAneVariant variant);
std::string_view defaultVoice(KokoroAneVariant variant);
// Whether the voice packs lie in the "voices/" subfolder of the variant's folder.
bool useVoicesSubdir(KokoroAneVariant variant);

}  // namespace kokoro_ane_variant
}  // namespace vokaline
