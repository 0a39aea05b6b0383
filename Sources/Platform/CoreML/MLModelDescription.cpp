/*
 * Checks a shape given for a multi-array feature against that feature's shape constraint, and
 * formats shapes as bracketed lists for messages.
 */
#include "Platform/CoreML/MLModelDescription.h"

namespace coreml {

bool MLMultiArrayConstraint::accepts(const std::vector<int64_t>& given) const {
    switch (shapeConstraint.type) {
        // Requires an exact match with the default shape, rank included.
        case MLMultiArrayShapeConstraint::Type::unspecified: return given == shape;
        case MLMultiArrayShapeConstraint::Type::enumerated:
            for (const auto& candidate : shapeConstraint.enumeratedShapes)
                if (candidate == given) return true;
            return false;
        case MLMultiArrayShapeConstraint::Type::range: {
            const auto& ranges = shapeConstraint.sizeRangeForDimension;
            if (given.size() != ranges.size()) return false;
            for (size_t d = 0; d < given.size(); ++d)
                if (given[d] < ranges[d].first || (ranges[d].second >= 0 && given[d] > ranges[d].second)) return false;
            return true;
        }
    }
    // Reached only for a type value outside the three enumerators.
    return false;
}

std::string describeShape(const std::vector<int64_t>& shape) {
    std::string text = "[";
    // Adds no separator before the first element, so an empty shape gives "[]".
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace coreml
