#pragma once

// The features a prediction hands back, one multi-array per model output.
// A model keeps the result of a run context's last prediction and fills it
// again once the caller has let go of it, so a stream of predictions (a
// voice activity step every 32 ms) allocates nothing for its results.
// Private to the model runtime.

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/ONNX/Tensor.h"

#include <memory>
#include <string>
#include <vector>

namespace coreml {

class PredictionResult final : public MLFeatureProvider {
public:
    explicit PredictionResult(std::vector<std::string> outputNames);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    size_t outputCount() const { return arrays_.size(); }
    // Sets output `index` to the caller's backing.
    void setBacked(size_t index, const std::shared_ptr<MLMultiArray>& backing);
    // Output `index` as an array of its own with this shape and type: the one
    // the previous prediction made, when nobody else holds it and it fits,
    // else a fresh one.
    MLMultiArray& ownArray(size_t index, const onnxgraph::Shape& shape, MLMultiArrayDataType type);
    MLMultiArray& array(size_t index) { return *arrays_[index]; }

private:
    std::vector<std::string> names_;
    std::vector<std::shared_ptr<MLMultiArray>> arrays_;
    std::vector<bool> madeHere_;  // arrays_[i] was made by this result, not a caller's backing
};

}  // namespace coreml
