/*
 * Builds each SpeechEngineError's what() text from errorDescription, so the exception and a caller
 * asking by kind get the same words.
 */
#include "LorvaneCore/Speech/SpeechEngineError.h"

#include "Platform/DescriptionLanguage.h"

#include <string>

namespace lorvane {

SpeechEngineError::SpeechEngineError(Kind kind)
    : std::runtime_error(std::string(errorDescription(kind))), kind_(kind) {}

// Three kinds have fixed Russian text; only modelFormatUnsupported asks
// platform::descriptionLanguage() on each call, so its wording follows the interface language at
// the moment the error is made.
std::string_view SpeechEngineError::errorDescription(Kind kind) {
    switch (kind) {
        case Kind::notLoaded: return "Модель распознавания не загружена";
        case Kind::reentrantCall: return "Распознавание уже идёт";
        case Kind::emptyResult: return "В записи не нашлось речи";
        case Kind::modelFormatUnsupported:
            return platform::descriptionLanguage() == platform::DescriptionLanguage::english
                       ? "The downloaded speech model is in a format this build cannot run"
                       : "Скачанная модель распознавания в формате, который эта сборка не умеет запускать";
    }
    // Reached only for a value outside the four enumerators, which gets an empty description.
    return {};
}

}  // namespace lorvane
