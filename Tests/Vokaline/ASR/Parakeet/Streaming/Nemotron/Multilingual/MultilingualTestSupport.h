#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Support/FailureText.h"

#include <cstdint>
#include <memory>

namespace lorvane::testing {

// The scripted multilingual models' blank token, and the prompt id that arms
// a decode model's scripted failure.
inline constexpr int multilingualBlank = 40;
inline constexpr int reservedPrompt = 66;

// How many predictions `model` has made (0 when there is none).
inline uint64_t predictionCount(const std::shared_ptr<const coreml::MLModel>& model) {
    return model ? model->predictionCount() : 0;
}

}  // namespace lorvane::testing
