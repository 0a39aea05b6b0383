/*
 * Turns graph value info and metadata JSON into feature and state bindings. describeGraphValue
 * gives each graph value a default binding, and applyEntry then overrides its name, optionality,
 * data type, shape, strides and shape constraint from one metadata entry. parseStates reads state
 * declarations and bindStates matches them to the graph's inputs and next-state outputs, checking
 * type and shape. Failures are std::runtime_error naming the offending key, which the callers wrap
 * with the model's name and path.
 */
#include "Platform/CoreML/Detail/ModelMetadata.h"

#include "Platform/CoreML/Detail/ArrayTensorCopy.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace coreml {

using onnxgraph::ElementType;

namespace {

// A value found under `key` that must be a list.
const nlohmann::json& asList(const nlohmann::json& value, const std::string& key) {
    if (!value.is_array()) throw std::runtime_error("\"" + key + "\" must be a list, not " + value.type_name());
    return value;
}

// The whole numbers of a list found under `key`.
std::vector<int64_t> wholeNumbers(const nlohmann::json& list, const std::string& key) {
    std::vector<int64_t> numbers;
    for (const auto& item : asList(list, key)) {
        if (!item.is_number_integer())
            throw std::runtime_error("\"" + key + "\" must hold whole numbers, not " + item.type_name());
        numbers.push_back(item.get<int64_t>());
    }
    return numbers;
}

// Dimensions of a declared shape; outputs may report 0 or -1 (unknown).
std::vector<int64_t> parseShape(const nlohmann::json& value, const std::string& key, bool openAllowed = false) {
    std::vector<int64_t> shape;
    for (int64_t d : wholeNumbers(value, key)) {
        // Only output shapes may use -1, so [1, -1, 3] is accepted for an output, and no shape
        // accepts -2.
        if (d < (openAllowed ? -1 : 0))
            throw std::runtime_error(openAllowed ? "shape dimensions must be -1 or more"
                                                 : "shape dimensions must not be negative");
        shape.push_back(d);
    }
    return shape;
}

std::vector<int64_t> parseStrides(const nlohmann::json& value, const std::vector<int64_t>& shape) {
    auto strides = wholeNumbers(value, "strides");
    // Strides are checked against the layout only when every dimension is known; with a -1 in the
    // shape, only their count must match.
    const bool known = std::all_of(shape.begin(), shape.end(), [](int64_t d) { return d >= 0; });
    if (strides.size() != shape.size() || (known && !layoutFits(onnxgraph::Shape(shape), onnxgraph::Shape(strides))))
        throw std::runtime_error("strides " + describeShape(strides) + " do not fit the shape " + describeShape(shape));
    return strides;
}

}  // namespace

const nlohmann::json& listAt(const nlohmann::json& object, const std::string& key) {
    return asList(object.at(key), key);
}

const nlohmann::json& objectAt(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json& value = object.at(key);
    if (!value.is_object()) throw std::runtime_error("\"" + key + "\" must be an object, not " + value.type_name());
    return value;
}

MLMultiArrayDataType multiArrayTypeFor(ElementType type) {
    switch (type) {
        case ElementType::Float32: return MLMultiArrayDataType::Float32;
        case ElementType::Float16: return MLMultiArrayDataType::Float16;
        case ElementType::Double: return MLMultiArrayDataType::Double;
        // Every other element type, Int64 and Bool included, is described as an Int32 array.
        default: return MLMultiArrayDataType::Int32;
    }
}

FeatureBinding describeGraphValue(const onnxgraph::ValueInfo& info, size_t index, bool isInput) {
    FeatureBinding binding;
    binding.graphIndex = index;
    binding.graphType = info.type;
    binding.shapeKnown = info.shapeKnown;
    binding.graphScalar = info.shapeKnown && info.shape.empty();
    binding.description.name = info.name;
    // A known-scalar Int64 input becomes a plain Int64 feature with no array constraint.
    if (isInput && info.type == ElementType::Int64 && info.shapeKnown && info.shape.empty()) {
        binding.description.type = MLFeatureType::Int64;
        return binding;
    }
    MLMultiArrayConstraint constraint;
    constraint.dataType = multiArrayTypeFor(info.type);
    bool flexible = false;
    for (int64_t d : info.shape) {
        // Unknown input dimensions default to 1 and unknown output dimensions stay -1. Their range
        // is (1, d) with a negative d, meaning no upper bound: graph shape [-1, 3] gives shape [1,
        // 3] and ranges (1,-1), (3,3).
        constraint.shape.push_back(d >= 0 ? d : isInput ? 1 : -1);
        constraint.shapeConstraint.sizeRangeForDimension.emplace_back(d < 0 ? 1 : d, d);
        flexible = flexible || d < 0;
    }
    // Only a shape with an unknown dimension keeps ranges; a fully known shape keeps the default
    // constraint type with no ranges.
    if (flexible)
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    else
        constraint.shapeConstraint.sizeRangeForDimension.clear();
    binding.description.multiArrayConstraint = constraint;
    return binding;
}

MLMultiArrayDataType parseDataType(const std::string& text) {
    if (text == "Float32") return MLMultiArrayDataType::Float32;
    if (text == "Float16") return MLMultiArrayDataType::Float16;
    if (text == "Double") return MLMultiArrayDataType::Double;
    if (text == "Int32") return MLMultiArrayDataType::Int32;
    throw std::runtime_error("unknown data type \"" + text + "\"");
}

void applyEntry(const nlohmann::json& entry, std::vector<FeatureBinding>& bindings,
                const std::vector<onnxgraph::ValueInfo>& values, bool isOutput) {
    if (!entry.is_object())
        throw std::runtime_error(std::string("an entry of \"") + (isOutput ? "outputs" : "inputs") +
                                 "\" must be an object, not " + entry.type_name());
    const std::string name = entry.at("name").get<std::string>();
    // Without "graphName" the feature name is taken to be the graph value's name.
    const std::string graphName = entry.contains("graphName") ? entry.at("graphName").get<std::string>() : name;
    FeatureBinding* binding = nullptr;
    for (auto& candidate : bindings)
        if (values[candidate.graphIndex].name == graphName) binding = &candidate;
    if (!binding) throw std::runtime_error("the graph has no value \"" + graphName + "\"");
    binding->description.name = name;
    if (entry.contains("optional")) binding->description.isOptional = entry.at("optional").get<bool>();
    // Only array keys make the feature a multi-array, so a scalar Int64 input with a "dataType"
    // entry becomes an array.
    const bool arrayKeys = entry.contains("dataType") || entry.contains("shape") ||
                           entry.contains("enumeratedShapes") || entry.contains("shapeRange") ||
                           entry.contains("strides");
    if (!arrayKeys) return;
    binding->description.type = MLFeatureType::MultiArray;
    // Only the scalar Int64 input has no constraint yet; its element type is mapped as
    // describeGraphValue would.
    if (!binding->description.multiArrayConstraint) {
        binding->description.multiArrayConstraint = MLMultiArrayConstraint{};
        binding->description.multiArrayConstraint->dataType = multiArrayTypeFor(binding->graphType);
    }
    MLMultiArrayConstraint& constraint = *binding->description.multiArrayConstraint;
    if (entry.contains("dataType")) constraint.dataType = parseDataType(entry.at("dataType").get<std::string>());
    if (entry.contains("shape")) {
        constraint.shape = parseShape(entry.at("shape"), "shape", isOutput);
        // A given shape clears any range from the graph; "enumeratedShapes" or "shapeRange" below
        // may replace the constraint again.
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
    }
    // Strides are read only for outputs, checked against the shape as it stands after any "shape"
    // entry; an input's strides are ignored.
    if (isOutput && entry.contains("strides"))
        binding->resultStrides = parseStrides(entry.at("strides"), constraint.shape);
    if (entry.contains("enumeratedShapes")) {
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
        for (const auto& shape : listAt(entry, "enumeratedShapes"))
            constraint.shapeConstraint.enumeratedShapes.push_back(parseShape(shape, "enumeratedShapes"));
        if (constraint.shapeConstraint.enumeratedShapes.empty()) throw std::runtime_error("enumeratedShapes is empty");
        // Without "shape" the first enumerated shape becomes the default.
        if (!entry.contains("shape")) constraint.shape = constraint.shapeConstraint.enumeratedShapes.front();
    } else if (entry.contains("shapeRange")) {
        constraint.shapeConstraint = MLMultiArrayShapeConstraint{};
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (const auto& range : listAt(entry, "shapeRange")) {
            const auto bounds = wholeNumbers(range, "shapeRange");
            // Each range is [min, max] with min not negative; a negative max means unbounded, so
            // [2, -1] passes and [3, 2] fails.
            if (bounds.size() != 2 || bounds[0] < 0 || (bounds[1] >= 0 && bounds[1] < bounds[0]))
                throw std::runtime_error("a shapeRange entry must be [min, max]");
            constraint.shapeConstraint.sizeRangeForDimension.emplace_back(bounds[0], bounds[1]);
        }
        if (!entry.contains("shape")) {
            // The default shape is the ranges' minimums, in place of the graph's.
            constraint.shape.clear();
            for (const auto& range : constraint.shapeConstraint.sizeRangeForDimension)
                constraint.shape.push_back(range.first);
        }
    }
}

// Describes the accepted shapes for messages: ranges (1,-1), (3,3) give "[1..., 3]", and
// enumerated shapes give "one of " followed by each shape.
std::string expectedShapes(const MLMultiArrayConstraint& constraint) {
    const auto& c = constraint.shapeConstraint;
    if (c.type == MLMultiArrayShapeConstraint::Type::enumerated) {
        std::string text = "one of ";
        for (size_t i = 0; i < c.enumeratedShapes.size(); ++i)
            text += (i ? ", " : "") + describeShape(c.enumeratedShapes[i]);
        return text;
    }
    if (c.type == MLMultiArrayShapeConstraint::Type::range) {
        std::string text = "[";
        for (size_t i = 0; i < c.sizeRangeForDimension.size(); ++i) {
            const auto& [low, high] = c.sizeRangeForDimension[i];
            text += (i ? ", " : "") +
                    (low == high ? std::to_string(low)
                                 : std::to_string(low) + "..." + (high < 0 ? std::string() : std::to_string(high)));
        }
        return text + "]";
    }
    return describeShape(constraint.shape);
}

std::vector<MLStateBufferDeclaration> parseStates(const nlohmann::json& list) {
    std::vector<MLStateBufferDeclaration> states;
    for (const auto& entry : list) {
        if (!entry.is_object())
            throw std::runtime_error(std::string("an entry of \"states\" must be an object, not ") + entry.type_name());
        MLStateBufferDeclaration state;
        // Read outside the try, so a missing or non-string name fails without the state prefix.
        state.name = entry.at("name").get<std::string>();
        try {
            state.dataType = parseDataType(entry.at("dataType").get<std::string>());
            state.shape = parseShape(entry.at("shape"), "shape");
            // The default strides are row-major, so shape [2, 3] gets strides [3, 1].
            const onnxgraph::Shape rowMajor = onnxgraph::contiguousStrides(state.shape);
            state.strides = entry.contains("strides") ? parseStrides(entry.at("strides"), state.shape)
                                                      : std::vector<int64_t>(rowMajor.begin(), rowMajor.end());
        } catch (const std::exception& error) {
            throw std::runtime_error("state \"" + state.name + "\": " + error.what());
        }
        // A duplicate is found only after its own entry has parsed, so its errors from parsing
        // come first.
        for (const auto& other : states)
            if (other.name == state.name) throw std::runtime_error("two states are named \"" + state.name + "\"");
        states.push_back(std::move(state));
    }
    return states;
}

namespace {

// Returns the first match, or -1 when the graph has no value of that name.
int findValue(const std::vector<onnxgraph::ValueInfo>& values, const std::string& name) {
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].name == name) return static_cast<int>(i);
    return -1;
}

void checkStateValue(const MLStateBufferDeclaration& state, const onnxgraph::ValueInfo& value) {
    const ElementType declared = elementTypeOf(state.dataType);
    if (value.type != declared)
        throw std::runtime_error("the graph's value \"" + value.name + "\" of state \"" + state.name + "\" is " +
                                 onnxgraph::elementTypeName(value.type) + ", the state is " + describe(state.dataType));
    // A graph shape that is unknown matches any declared shape; otherwise the ranks must match,
    // and a negative graph dimension matches any size.
    bool same = !value.shapeKnown || value.shape.size() == state.shape.size();
    for (size_t d = 0; same && value.shapeKnown && d < state.shape.size(); ++d)
        same = value.shape[d] < 0 || value.shape[d] == state.shape[d];
    if (!same)
        throw std::runtime_error("the graph's value \"" + value.name + "\" of state \"" + state.name + "\" has shape " +
                                 onnxgraph::describeShape(value.shape) + ", the state " + describeShape(state.shape));
}

}  // namespace

std::vector<StateBinding> bindStates(const std::vector<MLStateBufferDeclaration>& states,
                                     const onnxgraph::Graph& graph) {
    std::vector<StateBinding> bindings;
    for (const auto& state : states) {
        // A state missing from the graph's inputs or outputs keeps -1 there and is not an error
        // here; only the values that exist are checked.
        StateBinding binding{state, findValue(graph.inputs(), state.name),
                             findValue(graph.outputs(), state.name + nextStateSuffix), elementTypeOf(state.dataType)};
        if (binding.graphInput >= 0) checkStateValue(state, graph.inputs()[static_cast<size_t>(binding.graphInput)]);
        if (binding.graphNextOutput >= 0)
            checkStateValue(state, graph.outputs()[static_cast<size_t>(binding.graphNextOutput)]);
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

// Sorts the dimensions by stride and requires each one of size over 1 to start at or beyond the
// span of the smaller ones. For shape [2, 3], strides [3, 1] fit (1 ≥ 1, then 3 ≥ 3) and strides
// [2, 1] do not (2 < 3).
bool layoutFits(const onnxgraph::Shape& shape, const onnxgraph::Shape& strides) {
    if (strides.size() != shape.size()) return false;
    onnxgraph::Shape order;  // dimensions by stride, smallest first
    for (size_t d = 0; d < shape.size(); ++d) order.push_back(static_cast<int64_t>(d));
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return strides[a] < strides[b]; });
    int64_t needed = 1;  // the smallest stride the next dimension may have
    for (int64_t d : order) {
        // Dimensions of size 0 or 1 never step, so their strides do not matter.
        if (shape[d] <= 1) continue;
        if (strides[d] < needed) return false;
        // Keeping stride × size at most 2^40 also keeps the product in `needed` from overflowing.
        if (strides[d] > (int64_t(1) << 40) / shape[d]) return false;  // a layout no memory could hold
        needed = strides[d] * shape[d];
    }
    return true;
}

// The last binding with the name wins; when none has it, bindings.size() is returned.
size_t bindingIndex(const std::vector<FeatureBinding>& bindings, const std::string& name) {
    size_t index = bindings.size();
    for (size_t i = 0; i < bindings.size(); ++i)
        if (bindings[i].description.name == name) index = i;
    return index;
}

}  // namespace coreml
