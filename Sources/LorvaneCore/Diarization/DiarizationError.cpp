/*
 * Builds the two kinds of DiarizationError. The unreadable-audio message is always Russian with
 * the reason appended. The unsupported-model message follows the description language and carries
 * an empty reason.
 */
#include "LorvaneCore/Diarization/DiarizationError.h"

#include "Platform/DescriptionLanguage.h"

namespace lorvane {

DiarizationError::DiarizationError(Kind kind, const std::string& description, std::string reason)
    : std::runtime_error(description), kind_(kind), reason_(std::move(reason)) {}

DiarizationError DiarizationError::audioUnreadable(std::string reason) {
    // The reason is also stored apart, so reason() gives it without the Russian prefix.
    return DiarizationError(Kind::audioUnreadable, "Диаризация не смогла прочитать звук: " + reason, reason);
}

DiarizationError DiarizationError::modelFormatUnsupported() {
    const bool english = platform::descriptionLanguage() == platform::DescriptionLanguage::english;
    return DiarizationError(Kind::modelFormatUnsupported,
                            english ? "The downloaded speaker model is in a format this build cannot run"
                                    : "Скачанная модель разделения говорящих в формате, который эта сборка не "
                                      "умеет запускать",
                            {});
}

}  // namespace lorvane
