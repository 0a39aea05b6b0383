/*
 * Maps each supported language to its two-letter code and its script. The tables below follow the
 * enum's declaration order, and the lookups depend on that order.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

// The languages a caller can name to the recognizer, and the script each is
// written in. The recognizer checks picked tokens against that script.
namespace vokaline {

enum class Script { latin, cyrillic, greek };

enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek
};

// Every value, 28 of them, in declaration order, matching the codes table.
inline constexpr std::array<Language, 28> allLanguages = {
    Language::english,    Language::spanish,   Language::french,   Language::german,    Language::italian,
    Language::portuguese, Language::romanian,  Language::dutch,    Language::danish,    Language::swedish,
    Language::finnish,    Language::hungarian, Language::estonian, Language::latvian,   Language::lithuanian,
    Language::maltese,    Language::polish,    Language::czech,    Language::slovak,    Language::slovenian,
    Language::croatian,   Language::bosnian,   Language::russian,  Language::ukrainian, Language::belarusian,
    Language::bulgarian,  Language::serbian,   Language::greek};

// Two-letter ISO 639-1 code.
constexpr std::string_view rawValue(Language language) {
    // Indexed by the enum's value, so this list must stay in Language's declaration order: english
    // is 0 and "en", greek is 27 and "el".
    constexpr std::array<std::string_view, 28> codes = {"en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv",
                                                        "fi", "hu", "et", "lv", "lt", "mt", "pl", "cs", "sk", "sl",
                                                        "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};
    return codes[static_cast<size_t>(language)];
}

// A linear, exact, case-sensitive search: "de" gives german, while "DE" or "ger" give nullopt.
constexpr std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (Language language : allLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

constexpr Script script(Language language) {
    if (language == Language::greek) return Script::greek;
    // Relies on the enum order: every language from russian on (russian, ukrainian, belarusian,
    // bulgarian, serbian) is Cyrillic, except greek, which is checked first.
    if (language >= Language::russian) return Script::cyrillic;
    return Script::latin;
}

}  // namespace vokaline
