/*
 * Converts the ten voices to and from their labels and builds each voice's style file path from
 * its label. A name is matched by upper-casing it before the exact comparison.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Voice.h"

#include "Platform/UnicodeText.h"

namespace vokaline::supertonic3_voice {

std::string rawValue(Supertonic3Voice voice) {
    switch (voice) {
        case Supertonic3Voice::f1: return "F1";
        case Supertonic3Voice::f2: return "F2";
        case Supertonic3Voice::f3: return "F3";
        case Supertonic3Voice::f4: return "F4";
        case Supertonic3Voice::f5: return "F5";
        case Supertonic3Voice::m1: return "M1";
        case Supertonic3Voice::m2: return "M2";
        case Supertonic3Voice::m3: return "M3";
        case Supertonic3Voice::m4: return "M4";
        case Supertonic3Voice::m5: return "M5";
    }
    // Reached only for a value outside the declared cases; defaultVoice shares m1's value and so
    // already gives "M1".
    return "M1";
}

std::optional<Supertonic3Voice> fromRawValue(std::string_view text) {
    for (const auto voice : allCases)
        if (rawValue(voice) == text) return voice;
    // Text that matches no label, such as "F6" or "f1", gives none here.
    return std::nullopt;
}

std::optional<Supertonic3Voice> fromName(std::string_view name) {
    return fromRawValue(platform::uppercasedLocaleIndependent(name));
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + rawValue(voice) + ".json"; }

}  // namespace vokaline::supertonic3_voice
