#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <memory>
#include <vector>

namespace vokaline::benchmarks {

// A new array of this shape and type with every element set to `value`.
inline std::shared_ptr<coreml::MLMultiArray> filledArray(std::vector<int64_t> shape, coreml::MLMultiArrayDataType type,
                                                         double value) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), type);
    array->fill(value);
    return array;
}

}  // namespace vokaline::benchmarks
