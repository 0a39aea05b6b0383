/*
 * Turns a model size into display text: a byte count of zero or less gives an empty string, and an
 * unlisted size gets the localised "about" prefix.
 */
#include "Lorvane/UI/Onboarding/ModelSizeText.h"

#include "Lorvane/App/Model/Localizer.h"
#include "LorvaneCore/Shared/Timecode.h"

namespace lorvane {

QString modelSizeText(const Localizer& localizer, const SpeechEngine::ModelSize& size) {
    if (size.bytes <= 0) return {};
    const QString bytes =
        QString::fromStdString(formattedByteCount(static_cast<uint64_t>(size.bytes), localizer.language()));
    return size.listed ? bytes : localizer.text("около ", "about ") + bytes;
}

}  // namespace lorvane
