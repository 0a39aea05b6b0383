/*
 * Thin wrappers over the model runtime's array and prediction types, for touching, refilling,
 * making and extracting arrays.
 */
#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <cmath>

namespace vokaline {

void prefetchToNeuralEngine(const coreml::MLMultiArray& array) {
    if (array.count() == 0) return;
    // volatile keeps the compiler from dropping reads whose values are never used.
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

void reset(coreml::MLMultiArray& array, double value) {
    const auto type = array.dataType();
    // Int32 arrays get the value truncated toward zero, so -2.7 becomes -2; arrays of other types
    // are left untouched.
    if (type == coreml::MLMultiArrayDataType::Float32 || type == coreml::MLMultiArrayDataType::Int32)
        array.fill(type == coreml::MLMultiArrayDataType::Int32 ? std::trunc(value) : value);
}

std::shared_ptr<coreml::MLFeatureProvider> compatPrediction(const coreml::MLModel& model,
                                                            const coreml::MLFeatureProvider& input,
                                                            const coreml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

std::shared_ptr<coreml::MLMultiArray> newFloat32Array(std::vector<int64_t> shape) {
    return std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Float32);
}

std::shared_ptr<coreml::MLMultiArray> newInt32Array(std::vector<int64_t> shape, int64_t first) {
    auto array = std::make_shared<coreml::MLMultiArray>(std::move(shape), coreml::MLMultiArrayDataType::Int32);
    // Element 0 is written only for a non-zero first, so the default leaves the array as created.
    if (first != 0) array->setValue(0, static_cast<double>(first));
    return array;
}

std::shared_ptr<coreml::MLMultiArray> multiArrayOutput(const coreml::MLFeatureProvider& output,
                                                       const std::string& name) {
    const auto value = output.featureValue(name);
    // Null when the output has no feature of that name; otherwise whatever the feature's array
    // accessor returns.
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace vokaline
