#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <map>
#include <memory>
#include <string>

namespace coreml {

struct MLPredictionOptions {
    // Arrays that named outputs are written into instead of fresh arrays.
    // The array must have the output's shape; its strides (padding) and data
    // type are honoured, and the prediction result hands back this same
    // array. A backing may also be one of the prediction's inputs: every
    // input is read before any backing is written.
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace coreml
