#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The repository's ten voice styles; defaultVoice is another name of m1.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5, defaultVoice = m1 };

namespace supertonic3_voice {

inline constexpr std::array<Supertonic3Voice, 10> allCases = {
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};

// "F1" … "M5".
std::string rawValue(Supertonic3Voice voice);
// The voice whose raw value is exactly the text (case-sensitive).
std::optional<Supertonic3Voice> fromRawValue(std::string_view text);
// The voice whose raw value is the text in upper case ("m3" and "M3" give m3).
std::optional<Supertonic3Voice> fromName(std::string_view name);
// The voice file's path inside the repository: "voice_styles/M1.json".
std::string fileName(Supertonic3Voice voice);

}  // namespace supertonic3_voice
}  // namespace vokaline
