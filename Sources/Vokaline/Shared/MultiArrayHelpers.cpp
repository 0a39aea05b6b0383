#include "Vokaline/Shared/MultiArrayHelpers.h"

#include <cmath>

namespace vokaline {

void prefetchToNeuralEngine(const coreml::MLMultiArray& array) {
    if (array.count() == 0) return;
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

void reset(coreml::MLMultiArray& array, double value) {
    const auto type = array.dataType();
    if (type == coreml::MLMultiArrayDataType::Float32 || type == coreml::MLMultiArrayDataType::Int32)
        array.fill(type == coreml::MLMultiArrayDataType::Int32 ? std::trunc(value) : value);
}

std::shared_ptr<coreml::MLFeatureProvider> compatPrediction(const coreml::MLModel& model,
                                                            const coreml::MLFeatureProvider& input,
                                                            const coreml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace vokaline
