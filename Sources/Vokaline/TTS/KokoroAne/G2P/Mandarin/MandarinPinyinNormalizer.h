#pragma once

#include <optional>
#include <string>
#include <string_view>

// Pinyin syllables as the Mandarin front end works on them.
namespace vokaline::MandarinPinyinNormalizer {

// A toneless spelling (lower-case a–z, "v" for ü), a tone (1–4, 5 neutral)
// and whether the syllable carries the rhotic -r.
struct Syllable {
    std::string base;
    int tone = 5;
    bool erhua = false;

    bool operator==(const Syllable&) const = default;
};

// A syllable written with tone marks ("zhōng", "lǜ"): each marked letter gives
// its base letter and, the later one winning, its tone; other characters pass
// into the base unchanged (malformed UTF-8 as U+FFFD); no mark is the neutral
// tone. Never fails.
Syllable normalize(std::string_view pinyin);

// A syllable with a trailing tone digit 1–5 ("zhong1", "LV4", "nü3"), or none
// unless the rest lower-cases to a–z and ü only.
std::optional<Syllable> parseDigitForm(std::string_view pinyin);

}  // namespace vokaline::MandarinPinyinNormalizer
