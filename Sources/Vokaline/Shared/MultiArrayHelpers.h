#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <memory>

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

}  // namespace vokaline
