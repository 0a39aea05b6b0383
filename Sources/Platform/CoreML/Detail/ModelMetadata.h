#pragma once

// What "metadata.json" says about a model's features and states, applied to
// the values its graph declares. Private to the model runtime.

#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/CoreML/MLState.h"
#include "Platform/ONNX/Graph.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace coreml {

// A graph value shown as a feature.
struct FeatureBinding {
    MLFeatureDescription description;
    size_t graphIndex = 0;
    onnxgraph::ElementType graphType = onnxgraph::ElementType::Undefined;
    bool shapeKnown = true;
    bool graphScalar = false;            // the graph value has rank 0
    std::vector<int64_t> resultStrides;  // outputs: the layout of unbacked results (empty: row-major)
};

// A declared state and the graph values that carry it: the input of its
// name and the output of its name + "__next" (-1 when the graph lacks one).
struct StateBinding {
    MLStateBufferDeclaration declaration;
    int graphInput = -1;
    int graphNextOutput = -1;
    onnxgraph::ElementType graphType = onnxgraph::ElementType::Undefined;
};

inline constexpr char nextStateSuffix[] = "__next";

// object[key], which must be a list (an object); throws std::exception
// naming the key when it is another kind of JSON value.
const nlohmann::json& listAt(const nlohmann::json& object, const std::string& key);
const nlohmann::json& objectAt(const nlohmann::json& object, const std::string& key);

MLMultiArrayDataType multiArrayTypeFor(onnxgraph::ElementType type);
MLMultiArrayDataType parseDataType(const std::string& text);

// The description the graph itself gives a value: open dimensions are 1 in
// an input's shape and -1 in an output's, both with the range [1, -1].
FeatureBinding describeGraphValue(const onnxgraph::ValueInfo& info, size_t index, bool isInput);

// Applies one "inputs" or "outputs" entry to the bindings. Throws
// std::exception with the cause.
void applyEntry(const nlohmann::json& entry, std::vector<FeatureBinding>& bindings,
                const std::vector<onnxgraph::ValueInfo>& values, bool isOutput);

// The "states" list (listAt(json, "states")). Throws std::exception with the cause.
std::vector<MLStateBufferDeclaration> parseStates(const nlohmann::json& list);

// Binds each declared state to the graph's values and checks that their
// types and shapes equal the declaration. Throws std::exception naming the
// state.
std::vector<StateBinding> bindStates(const std::vector<MLStateBufferDeclaration>& states,
                                     const onnxgraph::Graph& graph);

// Whether `strides` give every logical element of `shape` a place of its own.
bool layoutFits(const onnxgraph::Shape& shape, const onnxgraph::Shape& strides);

// "[1, 4160]", "one of [1, 10], [1, 20]" or "[1, 1...4160]".
std::string expectedShapes(const MLMultiArrayConstraint& constraint);

// The position of the binding named `name` among `bindings`, or bindings.size().
size_t bindingIndex(const std::vector<FeatureBinding>& bindings, const std::string& name);

}  // namespace coreml
