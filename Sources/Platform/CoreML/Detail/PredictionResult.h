#pragma once

// The features a prediction hands back, one multi-array per model output.
// A model keeps the result of a run context's last prediction and fills it
// again once the caller has let go of it, so a stream of predictions (a
// voice activity step every 32 ms) allocates nothing for its results. The
// caller's backings are held only while the caller holds the result.
// Private to the model runtime.

#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/ONNX/Tensor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace coreml {

class PredictionResult final : public MLFeatureProvider {
public:
    explicit PredictionResult(std::vector<std::string> outputNames);

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    // The result as handed to the caller. While the caller holds it the
    // result is not filled again; when the caller lets go, the result drops
    // the caller's backings at once. Made without touching the heap.
    static std::shared_ptr<MLFeatureProvider> lease(const std::shared_ptr<PredictionResult>& self);
    // Whether no lease of `self` (the model's own reference) is alive, so it
    // may be filled again.
    static bool available(const std::shared_ptr<PredictionResult>& self);

    size_t outputCount() const { return arrays_.size(); }
    // Sets output `index` to the caller's backing.
    void setBacked(size_t index, const std::shared_ptr<MLMultiArray>& backing);
    // Output `index` as an array of its own with this shape, type and layout
    // (`strides`, when they fit the shape; else row-major): the one the
    // previous prediction made, when nobody else holds it and it fits, else a
    // fresh one.
    MLMultiArray& ownArray(size_t index, const onnxgraph::Shape& shape, MLMultiArrayDataType type,
                           const std::vector<int64_t>& strides = {});
    MLMultiArray& array(size_t index) { return *arrays_[index]; }
    const std::shared_ptr<MLMultiArray>& sharedArray(size_t index) const { return arrays_[index]; }
    // Lets go of the caller's backings (a lease does so when it ends).
    void dropBackings();

    // Room for one lease's bookkeeping, so handing out a result allocates
    // nothing. Held apart from the result: a lease that outlives the model
    // frees the result while its bookkeeping still stands in the slot.
    struct LeaseSlot {
        alignas(std::max_align_t) std::byte bytes[128];
        std::atomic<bool> busy{false};
    };

private:
    std::vector<std::string> names_;
    std::vector<std::shared_ptr<MLMultiArray>> arrays_;
    std::vector<bool> madeHere_;  // arrays_[i] was made by this result, not a caller's backing
    std::shared_ptr<LeaseSlot> leaseSlot_ = std::make_shared<LeaseSlot>();
};

}  // namespace coreml
