/*
 * Builds the two silence-trimming errors, each with a Russian what() text and a kind that callers
 * can branch on.
 */
#include "LorvaneCore/Speech/SpeechDetectionError.h"

namespace lorvane {

SpeechDetectionError::SpeechDetectionError(Kind kind, std::string reason, const std::string& description)
    : std::runtime_error(description), kind_(kind), reason_(std::move(reason)) {}

SpeechDetectionError SpeechDetectionError::audioUnreadable(std::string reason) {
    // The reason is also kept on its own, so reason() returns the bare text without the prefix.
    const std::string description = "Не удалось прочитать звук для поиска речи: " + reason;
    return SpeechDetectionError(Kind::audioUnreadable, std::move(reason), description);
}

SpeechDetectionError SpeechDetectionError::noSpeechFound() {
    // There is no reason here: reason() is empty for this kind.
    return SpeechDetectionError(Kind::noSpeechFound, {}, "В записи не нашлось речи");
}

}  // namespace lorvane
