#include "LorvaneCore/Language/InterfaceLanguage.h"

namespace lorvane {

std::optional<InterfaceLanguage> interfaceLanguageFromRawValue(std::string_view raw) {
    for (InterfaceLanguage language : allInterfaceLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

std::string localizedText(std::string_view russian, std::string_view english, InterfaceLanguage language) {
    return std::string(language == InterfaceLanguage::english ? english : russian);
}

std::string pluralizeRU(int64_t count, std::string_view one, std::string_view few, std::string_view many) {
    // The most negative count has no 64-bit absolute value; its remainder
    // below still picks a form, which is all a caller can ask of it.
    const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    const uint64_t lastTwo = magnitude % 100;
    if (lastTwo >= 11 && lastTwo <= 14) return std::string(many);
    const uint64_t last = lastTwo % 10;
    if (last == 1) return std::string(one);
    if (last >= 2 && last <= 4) return std::string(few);
    return std::string(many);
}

}  // namespace lorvane
