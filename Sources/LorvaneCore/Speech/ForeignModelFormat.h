#pragma once

#include "Platform/CoreML/MLModelError.h"

namespace lorvane {

// Whether the model runtime refused a folder as not in its own format, as the
// hub's models compiled for another platform are not: they hold that
// runtime's program and no graph, or their header is another runtime's.
inline bool isForeignModelFormat(const coreml::MLModelError& error) {
    return error.code() == coreml::MLModelError::Code::compiledForAnotherPlatform ||
           error.code() == coreml::MLModelError::Code::compiledDataInvalid ||
           error.code() == coreml::MLModelError::Code::graphMissing;
}

}  // namespace lorvane
