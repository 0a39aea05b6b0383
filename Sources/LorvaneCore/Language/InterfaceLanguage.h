#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// The language of the interface: which half of every Russian/English text pair
// is shown.
enum class InterfaceLanguage { russian, english };

inline constexpr std::array<InterfaceLanguage, 2> allInterfaceLanguages = {InterfaceLanguage::russian,
                                                                           InterfaceLanguage::english};

constexpr std::string_view rawValue(InterfaceLanguage language) {
    return language == InterfaceLanguage::english ? "en" : "ru";
}

// "ru" or "en" exactly; anything else (including "EN") gives none.
std::optional<InterfaceLanguage> interfaceLanguageFromRawValue(std::string_view raw);

// The English text for english, else the Russian one (even when it is empty).
std::string localizedText(std::string_view russian, std::string_view english, InterfaceLanguage language);

// The Russian word form for a count: one (1, 21, 101), few (2–4, 22–24, …) or
// many (0, 5–20, 11–14 of every hundred, …). The count is not inserted.
std::string pluralizeRU(int64_t count, std::string_view one, std::string_view few, std::string_view many);

}  // namespace lorvane
