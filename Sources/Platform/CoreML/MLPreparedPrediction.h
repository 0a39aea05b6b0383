#pragma once

#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace coreml {

class MLModel;

// A prediction repeated with the same features: the input and output names
// are resolved to slots (their positions in the lists given) once, then every
// call is fed and read by slot, so a step run for every frame of a stream
// builds no map and looks up no name.
//
// An input's kind, data type and shape are checked when it is set, with the
// errors prediction() gives for them; a backing is checked against the
// computed output's shape on each call, as prediction() does. Each call lets
// go of the inputs and backings it was given, so they are set again for the
// next. One thread uses a prepared prediction at a time; several may serve
// one model at once.
class MLPreparedPrediction {
public:
    // `model` is held until the prepared prediction goes. An input name the
    // model does not take is a slot whose values are ignored, as prediction()
    // ignores features it does not take; an output name it lacks is a slot
    // that can hold no backing and reads null.
    MLPreparedPrediction(const MLModel& model, const std::vector<std::string>& inputNames,
                         const std::vector<std::string>& outputNames);
    ~MLPreparedPrediction();
    MLPreparedPrediction(const MLPreparedPrediction&) = delete;
    MLPreparedPrediction& operator=(const MLPreparedPrediction&) = delete;

    // The value of input `slot` for the next call. Throws MLModelError
    // featureTypeMismatch or featureShapeMismatch for a value the model does
    // not accept, and leaves the slot as it was.
    void setInput(size_t slot, MLFeatureValue value);
    // The array output `slot` is written into by the next call (null: one of
    // the model's own). Throws MLModelError outputBackingInvalid for a slot
    // whose name the model has no output of.
    void setOutputBacking(size_t slot, std::shared_ptr<MLMultiArray> backing);

    // Runs the model on the inputs set; an input no slot has been given is
    // absent. Throws what MLModel::prediction throws (featureMissing for a
    // required input left absent, outputBackingInvalid for a backing of
    // another shape than the output's, stateRequired for a model that keeps
    // state). Caller arrays may be read in place while the call runs.
    void predict();
    // Output `slot` of the last call: its backing, or an array of the
    // model's own that the next call may fill again once nobody else holds
    // it. Null before the first call and for an output the model lacks.
    const std::shared_ptr<MLMultiArray>& output(size_t slot) const;

private:
    static constexpr size_t none = static_cast<size_t>(-1);

    std::shared_ptr<const MLModel> model_;
    std::vector<size_t> inputIndex_;   // per input slot: the model's input, or `none`
    std::vector<size_t> outputIndex_;  // per output slot: the model's output, or `none`
    std::vector<std::string> outputNames_;
    std::vector<std::optional<MLFeatureValue>> inputValues_;  // per model input
    std::vector<std::shared_ptr<MLMultiArray>> backings_;     // per model output
    std::vector<std::shared_ptr<MLMultiArray>> results_;      // per model output
};

}  // namespace coreml
