#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The languages of the multilingual grapheme-to-phoneme model, in their order.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

namespace MultilingualG2PLanguages {

inline constexpr std::array<MultilingualG2PLanguage, 9> allCases = {
    MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
    MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
    MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
    MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
    MultilingualG2PLanguage::mandarinChinese,
};

// The model's language code ("eng-us", "spa", "por-bz", …); also the raw value.
std::string_view code(MultilingualG2PLanguage language);
// "<" + code + ">: ", the text put in front of a word.
std::string prefix(MultilingualG2PLanguage language);
// The language of an exact code, or none.
std::optional<MultilingualG2PLanguage> fromCode(std::string_view code);
// The language a Kokoro voice speaks, by the first two characters of its name
// ("af_heart" → American English), compared exactly; none for other names.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voiceName);

}  // namespace MultilingualG2PLanguages

}  // namespace vokaline
