#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The package's helpers on the model runtime's types.
namespace vokaline {

// Reads the first and the last element, so the memory is touched before a
// prediction; an array without elements is left alone.
void prefetchToNeuralEngine(const coreml::MLMultiArray& array);

// Sets every logical element of a Float32 array to the value, of an Int32 array
// to its integer value (saturating); row padding and other types are left as
// they are.
void reset(coreml::MLMultiArray& array, double value);

// A prediction on the calling thread; the runtime's error passes unchanged.
std::shared_ptr<coreml::MLFeatureProvider> compatPrediction(const coreml::MLModel& model,
                                                            const coreml::MLFeatureProvider& input,
                                                            const coreml::MLPredictionOptions& options);

// A zero-filled Float32 array of the shape.
std::shared_ptr<coreml::MLMultiArray> newFloat32Array(std::vector<int64_t> shape);

// A zero-filled Int32 array of the shape whose first element is `first`.
std::shared_ptr<coreml::MLMultiArray> newInt32Array(std::vector<int64_t> shape, int64_t first = 0);

// The array of a model's named output; null when the output is missing or holds no array.
std::shared_ptr<coreml::MLMultiArray> multiArrayOutput(const coreml::MLFeatureProvider& output,
                                                       const std::string& name);

}  // namespace vokaline
