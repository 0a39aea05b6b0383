/*
 * Defines the three kinds of text a chat can ask for, with their stable raw strings and localized
 * titles. rawValue and wantedTextFromRawValue are inverse over allWantedTexts, so a stored raw
 * value maps back to the same kind.
 */
#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The text a chat asks for after a recording.
enum class WantedText { summary, readable, verbatim };

inline constexpr std::array<WantedText, 3> allWantedTexts = {WantedText::summary, WantedText::readable,
                                                             WantedText::verbatim};

constexpr std::string_view rawValue(WantedText wanted) {
    switch (wanted) {
        case WantedText::summary: return "summary";
        case WantedText::readable: return "readable";
        case WantedText::verbatim: return "verbatim";
    }
    // Reached only for a value outside the three enumerators, which is read as verbatim.
    return "verbatim";
}

constexpr std::optional<WantedText> wantedTextFromRawValue(std::string_view raw) {
    // Linear search over the three kinds; the comparison is exact, so "Summary" or any unknown
    // string gives nullopt.
    for (WantedText wanted : allWantedTexts)
        if (rawValue(wanted) == raw) return wanted;
    return std::nullopt;
}

// "Конспект", "Читаемый текст", "Дословно" (and English).
inline std::string title(WantedText wanted, InterfaceLanguage language) {
    switch (wanted) {
        case WantedText::summary: return localizedText("Конспект", "Summary", language);
        case WantedText::readable: return localizedText("Читаемый текст", "Readable text", language);
        case WantedText::verbatim: return localizedText("Дословно", "Verbatim", language);
    }
    // A value outside the three enumerators gets an empty title.
    return {};
}

// The shorter button title: "Читаемый" / "Readable", the others as their title.
inline std::string buttonTitle(WantedText wanted, InterfaceLanguage language) {
    if (wanted == WantedText::readable) return localizedText("Читаемый", "Readable", language);
    return title(wanted, language);
}

}  // namespace lorvane
