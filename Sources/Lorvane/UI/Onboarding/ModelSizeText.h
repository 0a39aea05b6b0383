#pragma once

#include "LorvaneCore/Speech/SpeechEngine.h"

#include <QString>

namespace lorvane {

class Localizer;

// The model's download size in the interface language: the listed size as it
// is ("697,1 МБ", "697.1 MB"), an estimate after "около"/"about"; empty when
// the engine cannot tell.
QString modelSizeText(const Localizer& localizer, const SpeechEngine::ModelSize& size);

}  // namespace lorvane
