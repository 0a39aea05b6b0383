#pragma once

#include "LorvaneCore/Diarization/DiarizationQuality.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

namespace lorvane {

// The offline diarizer's settings for a quality: the community presets for
// `fast`; `accurate` steps the windows twice as densely and keeps even the
// shortest segments for speaker embeddings.
vokaline::OfflineDiarizerConfig config(DiarizationQuality quality);

}  // namespace lorvane
