#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace coreml {

// One buffer a stateful model declares: its name, element type, shape and
// layout (strides in elements).
struct MLStateBufferDeclaration {
    std::string name;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;
};

// The memory a stateful model carries from one prediction to the next: one
// multi-array per declared buffer, zero when made. A model makes it
// (MLModel::makeState) and every model declaring the same buffers (names,
// types and shapes) accepts it, so one state serves every function of a
// folder. Predictions with one state run one after another; a state belongs
// to no model and is freed with its last reference.
class MLState {
public:
    explicit MLState(std::vector<MLStateBufferDeclaration> declarations);
    MLState(const MLState&) = delete;
    MLState& operator=(const MLState&) = delete;

    // Runs `body` with buffer `name` itself (its declared type, shape and
    // strides): what it writes there is what the next prediction reads. No
    // prediction with this state runs meanwhile, so `body` must not predict
    // with it. Throws MLModelError stateBufferNotFound naming the buffer.
    void withMultiArray(const std::string& name, const std::function<void(MLMultiArray& buffer)>& body);

    const std::vector<MLStateBufferDeclaration>& declarations() const { return declarations_; }

private:
    friend struct MLModel::Implementation;
    std::vector<MLStateBufferDeclaration> declarations_;
    std::vector<std::unique_ptr<MLMultiArray>> buffers_;  // in declaration order
    std::mutex mutex_;                                    // held by a prediction for its whole run
};

// Whether the system offers model state (stateful predictions). Always true
// here; tests switch it off (nullopt restores it) to reach the branches that
// run without it.
bool platformSupportsModelState();
void setPlatformSupportsModelStateForTesting(std::optional<bool> supported);

}  // namespace coreml
