/*
 * Backs the transcription language enum with a table holding one row per case, indexed by the
 * enum's underlying value, with the raw code and the Russian and English names. Parsing a raw
 * value scans every language in declaration order. Cyrillic membership is a fixed switch. The menu
 * order and menu titles build on the table and the switch, and the hint for the speech package is
 * looked up by the same raw code.
 */
#include "LorvaneCore/Shared/TranscriptionLanguage.h"

#include <algorithm>

namespace lorvane {

namespace {

struct LanguageRow {
    std::string_view raw;
    std::string_view russian;
    std::string_view english;
};

// In declaration order of TranscriptionLanguage.
constexpr std::array<LanguageRow, 19> languageRows = {{
    {"auto", "", ""},
    {"en", "английский", "English"},
    {"es", "испанский", "Spanish"},
    {"fr", "французский", "French"},
    {"de", "немецкий", "German"},
    {"it", "итальянский", "Italian"},
    {"pt", "португальский", "Portuguese"},
    {"ro", "румынский", "Romanian"},
    {"pl", "польский", "Polish"},
    {"cs", "чешский", "Czech"},
    {"sk", "словацкий", "Slovak"},
    {"sl", "словенский", "Slovenian"},
    {"hr", "хорватский", "Croatian"},
    {"bs", "боснийский", "Bosnian"},
    {"ru", "русский", "Russian"},
    {"uk", "украинский", "Ukrainian"},
    {"be", "белорусский", "Belarusian"},
    {"bg", "болгарский", "Bulgarian"},
    {"sr", "сербский", "Serbian"},
}};

// Indexes by the enum's integer value, so the table must have one row per case in declaration
// order; adding a language means adding both a case and a row at the same position.
const LanguageRow& languageRow(TranscriptionLanguage language) { return languageRows[static_cast<size_t>(language)]; }

}  // namespace

std::string_view rawValue(TranscriptionLanguage language) { return languageRow(language).raw; }

// Linear scan over all 19 cases with exact comparison, so an unknown or differently cased code
// gives nullopt.
std::optional<TranscriptionLanguage> transcriptionLanguageFromRawValue(std::string_view raw) {
    for (TranscriptionLanguage language : allTranscriptionLanguages)
        if (languageRow(language).raw == raw) return language;
    return std::nullopt;
}

std::string_view russianName(TranscriptionLanguage language) { return languageRow(language).russian; }
std::string_view englishName(TranscriptionLanguage language) { return languageRow(language).english; }

bool isCyrillicTranscriptionLanguage(TranscriptionLanguage language) {
    switch (language) {
        case TranscriptionLanguage::russian:
        case TranscriptionLanguage::ukrainian:
        case TranscriptionLanguage::belarusian:
        case TranscriptionLanguage::bulgarian:
        case TranscriptionLanguage::serbian: return true;
        default: return false;
    }
}

// Automatic is excluded first; every other case converts by its two-letter code, so the result is
// empty if the speech package's parser has no language for that code.
std::optional<vokaline::Language> vokalineLanguage(TranscriptionLanguage language) {
    if (language == TranscriptionLanguage::automatic) return std::nullopt;
    return vokaline::languageFromRawValue(rawValue(language));
}

// Example: auto, Russian, English, then Ukrainian, Belarusian, Bulgarian and Serbian, then Spanish
// through Bosnian in declaration order, 19 entries in all.
std::vector<TranscriptionLanguage> transcriptionLanguageMenuOrder() {
    const std::array pinned = {TranscriptionLanguage::automatic, TranscriptionLanguage::russian,
                               TranscriptionLanguage::english};
    auto isPinned = [&](TranscriptionLanguage language) {
        return std::find(pinned.begin(), pinned.end(), language) != pinned.end();
    };
    std::vector<TranscriptionLanguage> order(pinned.begin(), pinned.end());
    // Two passes over the declared order keep each group in that order; the pinned check stops
    // Russian and English from appearing twice.
    for (TranscriptionLanguage language : allTranscriptionLanguages)
        if (!isPinned(language) && isCyrillicTranscriptionLanguage(language)) order.push_back(language);
    for (TranscriptionLanguage language : allTranscriptionLanguages)
        if (!isPinned(language) && !isCyrillicTranscriptionLanguage(language)) order.push_back(language);
    return order;
}

std::string transcriptionLanguageMenuTitle(TranscriptionLanguage language, InterfaceLanguage interfaceLanguage) {
    if (language == TranscriptionLanguage::automatic)
        return localizedText("Авто — смешанная речь", "Auto — mixed speech", interfaceLanguage);
    // The script label follows isCyrillicTranscriptionLanguage alone, so a Cyrillic language added
    // to the enum but not to that switch is titled Latin and sorted with the Latin ones.
    const std::string script = isCyrillicTranscriptionLanguage(language)
                                   ? localizedText("Кириллица", "Cyrillic", interfaceLanguage)
                                   : localizedText("Латиница", "Latin", interfaceLanguage);
    return script + " — " + localizedText(russianName(language), englishName(language), interfaceLanguage);
}

}  // namespace lorvane
