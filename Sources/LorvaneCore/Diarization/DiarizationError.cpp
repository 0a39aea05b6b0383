#include "LorvaneCore/Diarization/DiarizationError.h"

namespace lorvane {

DiarizationError::DiarizationError(std::string reason)
    : std::runtime_error("Диаризация не смогла прочитать звук: " + reason), reason_(std::move(reason)) {}

DiarizationError DiarizationError::audioUnreadable(std::string reason) { return DiarizationError(std::move(reason)); }

}  // namespace lorvane
