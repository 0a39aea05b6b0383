/*
 * Maps each multilingual G2P language to its model code and its two Kokoro voice-name prefixes
 * through one table, which every lookup scans in order.
 */
#include "Vokaline/TTS/G2P/MultilingualG2PLanguage.h"

#include "Platform/UnicodeText.h"

namespace vokaline::MultilingualG2PLanguages {

namespace {

struct LanguageRow {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::string_view femaleVoicePrefix;
    std::string_view maleVoicePrefix;
};

// One row per language; the first voice prefix is for female voices and the second for male.
constexpr std::array<LanguageRow, 9> rows = {{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::string_view code(MultilingualG2PLanguage language) {
    for (const LanguageRow& row : rows)
        if (row.language == language) return row.code;
    // A language missing from the table gives an empty code.
    return {};
}

// Spanish gives "<spa>: ", which the multilingual model reads in front of the word.
std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(code(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> fromCode(std::string_view code) {
    for (const LanguageRow& row : rows)
        if (row.code == code) return row.language;
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voiceName) {
    // Counting characters rather than bytes keeps a one-character non-ASCII name out; "ef_dora"
    // has prefix "ef" and maps to Spanish.
    if (platform::characterCount(voiceName) < 2) return std::nullopt;
    const std::string firstTwo = platform::characterPrefix(voiceName, 2);
    for (const LanguageRow& row : rows)
        if (row.femaleVoicePrefix == firstTwo || row.maleVoicePrefix == firstTwo) return row.language;
    return std::nullopt;
}

}  // namespace vokaline::MultilingualG2PLanguages
