/*
 * Builds the embedded font stylesheet: each entry of faces is paired by index with the base64
 * payload at the same index of webFontPayloads. The rules are concatenated once into a
 * function-local static, and css() hands that string out by reference. The face table and the
 * payload table must therefore stay in the same order.
 */
#include "LorvaneCore/Export/EmbeddedFonts.h"

#include "LorvaneCore/Export/Detail/EmbeddedFontPayloads.h"

#include <string_view>

namespace lorvane::EmbeddedFonts {
namespace {

// Each family, style and weight is listed twice, once with this range and once with latinRange, so
// the browser picks the subset whose code points the text uses.
constexpr std::string_view cyrillicRange = "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116";
constexpr std::string_view latinRange =
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, "
    "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD";

struct FontFace {
    std::string_view family;
    std::string_view style;
    std::string_view weight;
    std::string_view range;
};

// Same order as webFontPayloads.
constexpr FontFace faces[webFontCount] = {
    {"JetBrains Mono", "normal", "400", cyrillicRange}, {"JetBrains Mono", "normal", "400", latinRange},
    {"Spectral", "italic", "400", cyrillicRange},       {"Spectral", "italic", "400", latinRange},
    {"Spectral", "normal", "400", cyrillicRange},       {"Spectral", "normal", "400", latinRange},
    {"Spectral", "normal", "500", cyrillicRange},       {"Spectral", "normal", "500", latinRange},
};

// One rule per face, separated by line feeds with none after the last; a face listed out of step
// with webFontPayloads would attach a payload to the wrong family or weight.
std::string buildRules() {
    std::string text;
    for (std::size_t index = 0; index < webFontCount; ++index) {
        const FontFace& face = faces[index];
        if (index > 0) text += '\n';
        text += "@font-face{font-family:'";
        text += face.family;
        text += "';font-style:";
        text += face.style;
        text += ";font-weight:";
        text += face.weight;
        text += ";font-display:swap;src:url(data:font/woff2;base64,";
        text += webFontPayloads[index];
        text += ") format('woff2');unicode-range:";
        text += face.range;
        text += '}';
    }
    return text;
}

}  // namespace

const std::string& css() {
    // Built on the first call only; C++ initialises a function-local static exactly once even with
    // concurrent callers, and the reference stays valid for the rest of the process.
    static const std::string rules = buildRules();
    return rules;
}

}  // namespace lorvane::EmbeddedFonts
