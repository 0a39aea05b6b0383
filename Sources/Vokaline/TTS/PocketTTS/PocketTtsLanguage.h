#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The PocketTTS language packs; French comes only with 24 layers.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace pocket_tts_language {

inline constexpr std::array<PocketTtsLanguage, 10> allCases = {
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L};

// "english", "french_24l", … "spanish_24l".
std::string rawValue(PocketTtsLanguage language);
// The language whose raw value is exactly the text (case-sensitive, no trimming).
std::optional<PocketTtsLanguage> fromRawValue(std::string_view text);
// The pack's folder in the model repository: "v2.1/" and the raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// Transformer layers of the pack's models, also the number of key/value cache layers: 6 or 24.
std::int64_t transformerLayers(PocketTtsLanguage language);

}  // namespace pocket_tts_language
}  // namespace vokaline
