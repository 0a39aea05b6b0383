#include "Platform/CoreML/Detail/PredictionResult.h"

namespace coreml {

PredictionResult::PredictionResult(std::vector<std::string> outputNames)
    : names_(std::move(outputNames)), arrays_(names_.size()), madeHere_(names_.size(), false) {}

std::set<std::string> PredictionResult::featureNames() const { return {names_.begin(), names_.end()}; }

std::optional<MLFeatureValue> PredictionResult::featureValue(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name && arrays_[i]) return MLFeatureValue(arrays_[i]);
    return std::nullopt;
}

void PredictionResult::setBacked(size_t index, const std::shared_ptr<MLMultiArray>& backing) {
    arrays_[index] = backing;
    madeHere_[index] = false;
}

MLMultiArray& PredictionResult::ownArray(size_t index, const onnxgraph::Shape& shape, MLMultiArrayDataType type) {
    std::shared_ptr<MLMultiArray>& held = arrays_[index];
    const bool reusable = held && madeHere_[index] && held.use_count() == 1 && held->dataType() == type &&
                          onnxgraph::Shape(held->shape()) == shape;
    if (!reusable) {
        held = std::make_shared<MLMultiArray>(std::vector<int64_t>(shape.begin(), shape.end()), type);
        madeHere_[index] = true;
    }
    return *held;
}

}  // namespace coreml
