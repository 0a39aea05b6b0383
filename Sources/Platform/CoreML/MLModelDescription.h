#pragma once

#include "Platform/CoreML/MLFeatureValue.h"
#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace coreml {

// Which shapes a multi-array feature accepts besides its default `shape`.
struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified = 1, enumerated = 2, range = 3 };
    Type type = Type::unspecified;                       // unspecified: exactly `shape`
    std::vector<std::vector<int64_t>> enumeratedShapes;  // enumerated: one of these
    // range: per dimension the smallest and largest size; -1 as the largest
    // means no upper bound.
    std::vector<std::pair<int64_t, int64_t>> sizeRangeForDimension;
};

struct MLMultiArrayConstraint {
    std::vector<int64_t> shape;  // the default shape
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    MLMultiArrayShapeConstraint shapeConstraint;

    bool accepts(const std::vector<int64_t>& shape) const;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::MultiArray;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;  // for multi-array features
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::vector<std::string> inputNames;          // in the graph's declared order
    std::vector<std::string> outputNames;         // in the graph's declared order
    std::map<std::string, std::string> metadata;  // free-form strings from metadata.json
    // The states a stateful model keeps (type State, with a multi-array
    // constraint giving their shape and data type).
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // The graph file's metadata merged with "creatorDefined" of metadata.json
    // (the file wins on equal keys).
    std::map<std::string, std::string> creatorDefinedMetadata;
};

std::string describeShape(const std::vector<int64_t>& shape);  // "[1, 640, 1]"

}  // namespace coreml
