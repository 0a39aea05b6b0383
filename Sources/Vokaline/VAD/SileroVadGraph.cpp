/*
 * Runs a Core ML Silero voice-activity graph over one chunk of audio as a fixed number of steps,
 * carrying the recurrent state from step to step. Construction checks the declared inputs and
 * outputs and prepares one reusable prediction whose slots follow inputNames and outputNames. It
 * builds the step inputs over a shared sample buffer and runs one step to check the shapes the
 * graph returns. runChunk writes context, chunk and incoming state into the buffers, runs every
 * step with the state alternating between two arrays, and returns the highest probability.
 * hiddenState and cellState then read the state that was left.
 */
#include "Vokaline/VAD/SileroVadGraph.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLMultiArray.h"
#include "Vokaline/VAD/VadError.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vokaline {

// File-scope names of their own: this source shares a compile batch with the detector's.
namespace silero_graph {
namespace {

using coreml::MLFeatureDescription;
using coreml::MLFeatureType;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Two rows of stateLength values: row 0 is the hidden state and row 1 the cell state, as runChunk
// fills them.
const std::vector<int64_t> stateShape{2, 1, VadState::stateLength};
const std::vector<int64_t> probabilityShape{1, 1};

// Slots of the prepared prediction.
constexpr size_t inputSlot = 0, stateSlot = 1, rateSlot = 2;
constexpr size_t outputSlot = 0, stateOutputSlot = 1;
const std::vector<std::string> inputNames{"input", "state", "sr"};
const std::vector<std::string> outputNames{"output", "stateN"};

std::string quoted(const std::string& name) { return "`" + name + "`"; }

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + quoted(name);
    // An empty list reads "none" in messages; otherwise the names are backquoted and
    // comma-separated.
    return text.empty() ? "none" : text;
}

[[noreturn]] void refuse(const coreml::MLModel& model, const std::string& what) {
    throw VadError::modelLoadingFailed("the Silero graph " + model.folder().string() + " " + what);
}

// The dimensions a feature declares, -1 where the graph leaves one open.
std::vector<int64_t> declaredDimensions(const MLFeatureDescription& feature) {
    const auto& constraint = *feature.multiArrayConstraint;
    // For a range constraint each dimension's upper bound stands for it, so an unbounded dimension
    // (-1) counts as open while a bounded one must match exactly.
    if (constraint.shapeConstraint.type != coreml::MLMultiArrayShapeConstraint::Type::range) return constraint.shape;
    std::vector<int64_t> dimensions;
    for (const auto& [low, high] : constraint.shapeConstraint.sizeRangeForDimension) dimensions.push_back(high);
    return dimensions;
}

// A Float32 array whose declared dimensions are those of `expected`, or open.
void requireFloatArray(const coreml::MLModel& model, const MLFeatureDescription& feature,
                       const std::vector<int64_t>& expected, const char* role) {
    if (feature.type != MLFeatureType::MultiArray || !feature.multiArrayConstraint ||
        feature.multiArrayConstraint->dataType != MLMultiArrayDataType::Float32)
        refuse(model, "declares " + quoted(feature.name) + " as " + coreml::describe(feature.type) +
                          (feature.multiArrayConstraint
                               ? std::string(" of ") + coreml::describe(feature.multiArrayConstraint->dataType)
                               : std::string()) +
                          "; the detector " + role + " Float32");
    const auto declared = declaredDimensions(feature);
    // No declared dimensions is accepted. Otherwise the rank must match and each dimension be open
    // or equal: [1, -1] fits {1, stepInputLength}, but [1, 1, -1] does not.
    bool fits = declared.empty() || declared.size() == expected.size();
    for (size_t d = 0; fits && d < declared.size(); ++d) fits = declared[d] < 0 || declared[d] == expected[d];
    if (!fits)
        refuse(model, "declares " + quoted(feature.name) + " as " + coreml::describeShape(declared) +
                          "; the detector " + role + " " + coreml::describeShape(expected));
}

void checkInterface(const coreml::MLModel& model) {
    const auto& description = model.modelDescription();
    // Inputs are compared as sorted name lists, so their order does not matter, but a missing or
    // extra input refuses the graph.
    auto sortedInputs = description.inputNames;
    auto wantedInputs = inputNames;
    std::sort(sortedInputs.begin(), sortedInputs.end());
    std::sort(wantedInputs.begin(), wantedInputs.end());
    if (sortedInputs != wantedInputs)
        refuse(model, "takes " + listed(description.inputNames) + "; the detector feeds " + listed(inputNames));
    // The outputs only need to include both names; extra outputs are allowed.
    for (const auto& name : outputNames)
        if (!description.outputDescriptionsByName.contains(name))
            refuse(model, "gives " + listed(description.outputNames) + "; the detector reads " + listed(outputNames));

    // The name checks above make these at() lookups find their entries.
    const auto& inputs = description.inputDescriptionsByName;
    requireFloatArray(model, inputs.at("input"), {1, SileroVadGraph::stepInputLength}, "feeds");
    requireFloatArray(model, inputs.at("state"), stateShape, "feeds");
    // Only the feature type of sr is checked, not its shape.
    if (inputs.at("sr").type != MLFeatureType::Int64)
        refuse(model,
               "declares `sr` as " + coreml::describe(inputs.at("sr").type) + "; the detector feeds an int64 scalar");
    const auto& outputs = description.outputDescriptionsByName;
    requireFloatArray(model, outputs.at("output"), probabilityShape, "reads");
    requireFloatArray(model, outputs.at("stateN"), stateShape, "reads");
}

// Where the graph leaves dimensions open, its first step shows what it gives.
void checkReturnedShapes(const coreml::MLModel& model, const coreml::MLPreparedPrediction& prediction) {
    // Unlike the declared check, the returned arrays must be Float32 and match the expected shape
    // exactly.
    for (const size_t slot : {outputSlot, stateOutputSlot}) {
        const auto& expected = slot == outputSlot ? probabilityShape : stateShape;
        const auto& array = prediction.output(slot);
        if (array->dataType() != MLMultiArrayDataType::Float32 || array->shape() != expected)
            refuse(model, "returns " + quoted(outputNames[slot]) + " as " + coreml::describeShape(array->shape()) +
                              " of " + coreml::describe(array->dataType()) + "; the detector reads " +
                              coreml::describeShape(expected) + " of Float32");
    }
}

std::shared_ptr<MLMultiArray> floatArray(const std::vector<int64_t>& shape) {
    return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::Float32);
}

float* floats(const MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }

// `values` as far as they reach into `target`, zeros after them.
void fillPrefix(std::span<const float> values, float* target, size_t length) {
    // A shorter span is zero-padded and a longer one truncated; an empty span gives all zeros.
    const size_t copied = std::min(values.size(), length);
    if (copied > 0) std::memcpy(target, values.data(), copied * sizeof(float));
    std::fill(target + copied, target + length, 0.0f);
}

}  // namespace
}  // namespace silero_graph

std::shared_ptr<SileroVadGraph> SileroVadGraph::load(const std::filesystem::path& graphFile,
                                                     const coreml::MLModelConfiguration& configuration) {
    return std::make_shared<SileroVadGraph>(coreml::MLModel::loadGraphFile(graphFile, {}, configuration));
}

SileroVadGraph::SileroVadGraph(std::shared_ptr<coreml::MLModel> model)
    : model_((silero_graph::checkInterface(*model), std::move(model))),
      prediction_(*model_, silero_graph::inputNames, silero_graph::outputNames),
      samples_(VadState::contextLength + chunkSize),
      rate_(int64_t{sampleRate}) {
    using namespace silero_graph;
    // Each step's input is built over samples_ at offset step * stepSamples, stepInputLength
    // values long, so runChunk's one write into samples_ is what every step reads.
    for (int step = 0; step < stepCount; ++step)
        stepInputs_[step] = std::make_shared<MLMultiArray>(
            samples_.data() + step * stepSamples, std::vector<int64_t>{1, stepInputLength},
            MLMultiArrayDataType::Float32, std::vector<int64_t>{stepInputLength, 1});
    states_ = {floatArray(stateShape), floatArray(stateShape)};
    probability_ = floatArray(probabilityShape);

    // One step on silence with the graph's own outputs, to see the shapes it returns.
    prediction_.setInput(inputSlot, stepInputs_[0]);
    prediction_.setInput(stateSlot, states_[0]);
    prediction_.setInput(rateSlot, rate_);
    prediction_.predict();
    checkReturnedShapes(*model_, prediction_);
}

SileroVadGraph::~SileroVadGraph() = default;

float SileroVadGraph::runStep(int step) {
    using namespace silero_graph;
    // Step n reads states_[n % 2] and writes the new state into the other array, so four steps
    // take the state 0 to 1 to 0 to 1 to 0.
    prediction_.setInput(inputSlot, stepInputs_[step]);
    prediction_.setInput(stateSlot, states_[step % 2]);
    prediction_.setInput(rateSlot, rate_);
    prediction_.setOutputBacking(outputSlot, probability_);
    prediction_.setOutputBacking(stateOutputSlot, states_[(step + 1) % 2]);
    prediction_.predict();
    // Every step overwrites probability_, so its value is read before the next step.
    return floats(*probability_)[0];
}

float SileroVadGraph::runChunk(std::span<const float> context, std::span<const float> chunk,
                               std::span<const float> hidden, std::span<const float> cell) {
    using namespace silero_graph;
    constexpr int contextLength = VadState::contextLength, stateLength = VadState::stateLength;
    // The sample buffer holds contextLength values of context followed by chunkSize values of new
    // audio.
    fillPrefix(context, samples_.data(), contextLength);
    fillPrefix(chunk, samples_.data() + contextLength, chunkSize);
    // hidden fills the first row of states_[0] and cell the second; states_[0] is the array step 0
    // reads.
    fillPrefix(hidden, floats(*states_[0]), stateLength);
    fillPrefix(cell, floats(*states_[0]) + stateLength, stateLength);
    float greatest = runStep(0);
    for (int step = 1; step < stepCount; ++step) greatest = std::max(greatest, runStep(step));
    return greatest;  // an even number of steps leaves the state in states_[0]
}

std::span<const float> SileroVadGraph::hiddenState() const {
    // Holds the state from the last runChunk until the next run overwrites states_[0].
    return {silero_graph::floats(*states_[0]), VadState::stateLength};
}

std::span<const float> SileroVadGraph::cellState() const {
    return {silero_graph::floats(*states_[0]) + VadState::stateLength, VadState::stateLength};
}

}  // namespace vokaline
