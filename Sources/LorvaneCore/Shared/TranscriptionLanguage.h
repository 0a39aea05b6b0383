#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Vokaline/Shared/Language.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The language hint of a transcription. Declaration order is the order of
// allTranscriptionLanguages; JSON and settings use the raw value.
enum class TranscriptionLanguage {
    automatic,  // raw value "auto"
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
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
    serbian
};

inline constexpr std::array<TranscriptionLanguage, 19> allTranscriptionLanguages = {
    TranscriptionLanguage::automatic,  TranscriptionLanguage::english,    TranscriptionLanguage::spanish,
    TranscriptionLanguage::french,     TranscriptionLanguage::german,     TranscriptionLanguage::italian,
    TranscriptionLanguage::portuguese, TranscriptionLanguage::romanian,   TranscriptionLanguage::polish,
    TranscriptionLanguage::czech,      TranscriptionLanguage::slovak,     TranscriptionLanguage::slovenian,
    TranscriptionLanguage::croatian,   TranscriptionLanguage::bosnian,    TranscriptionLanguage::russian,
    TranscriptionLanguage::ukrainian,  TranscriptionLanguage::belarusian, TranscriptionLanguage::bulgarian,
    TranscriptionLanguage::serbian};

std::string_view rawValue(TranscriptionLanguage language);
std::optional<TranscriptionLanguage> transcriptionLanguageFromRawValue(std::string_view raw);

// The language's name in Russian ("русский") or English ("Russian"); empty for auto.
std::string_view russianName(TranscriptionLanguage language);
std::string_view englishName(TranscriptionLanguage language);

// russian, ukrainian, belarusian, bulgarian, serbian.
bool isCyrillicTranscriptionLanguage(TranscriptionLanguage language);

// The speech package's language of the same name; none for auto.
std::optional<vokaline::Language> vokalineLanguage(TranscriptionLanguage language);

// auto, russian, english, then the other Cyrillic languages, then the Latin ones.
std::vector<TranscriptionLanguage> transcriptionLanguageMenuOrder();

// "Авто — смешанная речь" / "Auto — mixed speech" for auto; otherwise the script
// label, " — " and the name ("Кириллица — русский", "Latin — English").
std::string transcriptionLanguageMenuTitle(TranscriptionLanguage language, InterfaceLanguage interfaceLanguage);

}  // namespace lorvane
