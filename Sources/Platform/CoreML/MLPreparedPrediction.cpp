/*
 * Resolves caller-chosen slot numbers to the model's input and output positions once, then runs
 * predictions through the model's implementation without looking up names. Each slot maps to an
 * index in the implementation's binding lists, or to `none` when the model lacks the name. Inputs
 * and backings are stored by model position and released after every predict. Results stay until
 * the next call begins.
 */
#include "Platform/CoreML/MLPreparedPrediction.h"

#include "Platform/CoreML/Detail/ModelImplementation.h"

namespace coreml {

namespace {

// The position of the binding named `name`, or `none`.
size_t slotIndex(const std::vector<FeatureBinding>& bindings, const std::string& name, size_t none) {
    // bindingIndex reports a missing name as the list's size, which is replaced here by the
    // caller's sentinel.
    const size_t index = bindingIndex(bindings, name);
    return index == bindings.size() ? none : index;
}

}  // namespace

MLPreparedPrediction::MLPreparedPrediction(const MLModel& model, const std::vector<std::string>& inputNames,
                                           const std::vector<std::string>& outputNames)
    : model_(model.shared_from_this()) {
    const MLModel::Implementation& implementation = *model_->implementation_;
    // Entry i belongs to inputNames[i], so slot 0 of setInput is the first name given.
    for (const std::string& name : inputNames) inputIndex_.push_back(slotIndex(implementation.inputs, name, none));
    for (const std::string& name : outputNames) outputIndex_.push_back(slotIndex(implementation.outputs, name, none));
    outputNames_ = outputNames;
    // These are sized per model position, not per slot, because predictBound takes them in the
    // model's own order.
    inputValues_.resize(implementation.inputs.size());
    backings_.resize(implementation.outputs.size());
    results_.resize(implementation.outputs.size());
}

MLPreparedPrediction::~MLPreparedPrediction() = default;

void MLPreparedPrediction::setInput(size_t slot, MLFeatureValue value) {
    const size_t index = inputIndex_.at(slot);
    // A value for an input the model lacks is dropped without being checked.
    if (index == none) return;
    // Checks before storing, so a rejected value leaves the slot's previous value in place.
    model_->implementation_->checkInput(model_->implementation_->inputs[index], value);
    inputValues_[index] = std::move(value);
}

void MLPreparedPrediction::setOutputBacking(size_t slot, std::shared_ptr<MLMultiArray> backing) {
    const size_t index = outputIndex_.at(slot);
    if (index == none) {
        // Clearing the backing of a missing output is accepted; only a non-null backing reports
        // outputBackingInvalid.
        if (!backing) return;
        model_->implementation_->fail(MLModelError::Code::outputBackingInvalid,
                                      "there is no output \"" + outputNames_[slot] + "\" to back");
    }
    backings_[index] = std::move(backing);
}

void MLPreparedPrediction::predict() {
    // Nothing given stays past the call, and the arrays of the last one are
    // let go first so that the model may fill its own again.
    struct LetGo {
        MLPreparedPrediction& prepared;
        // Runs on a normal return and on a thrown error alike, so a failed call also drops its
        // inputs and backings.
        ~LetGo() {
            for (auto& value : prepared.inputValues_) value.reset();
            for (auto& backing : prepared.backings_) backing.reset();
        }
    } letGo{*this};
    for (auto& result : results_) result.reset();
    model_->implementation_->predictBound(inputValues_, backings_, results_);
}

const std::shared_ptr<MLMultiArray>& MLPreparedPrediction::output(size_t slot) const {
    // A static empty pointer lets absent outputs also be returned by reference.
    static const std::shared_ptr<MLMultiArray> missing;
    const size_t index = outputIndex_.at(slot);
    return index == none ? missing : results_[index];
}

}  // namespace coreml
