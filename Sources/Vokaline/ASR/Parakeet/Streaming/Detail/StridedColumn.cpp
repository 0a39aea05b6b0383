/*
 * Validates rank-3 model outputs and reads them through their strides. The checks and the error
 * text let callers reject an output before copyColumn or copyRowSegment reads it. Both turn their
 * range into an element offset and a stride for one shared copy routine, which has fast paths for
 * Float32.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/ShapeText.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/StridedCopy.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <cstring>

namespace vokaline::streaming {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

bool isReadableType(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::Float16:
        case MLMultiArrayDataType::Float32:
        case MLMultiArrayDataType::Double:
        case MLMultiArrayDataType::Int32: return true;
    }
    // Any type other than the four listed falls through to false.
    return false;
}

bool isRank3Batch1(const MLMultiArray& array) {
    // Short-circuit order means shape()[0] is read only after the rank is known to be 3.
    return array.shape().size() == 3 && array.shape()[0] == 1 && isReadableType(array.dataType());
}

std::string shapeAndType(const MLMultiArray& array) {
    return "(shape " + bracketedShape(array.shape()) + ", type " + rawTypeText(static_cast<int32_t>(array.dataType())) +
           ")";
}

void throwUnexpectedOutput(const char* name, const MLMultiArray& array) {
    throw ASRError::processingFailed(std::string("Unexpected ") + name + " output " + shapeAndType(array));
}

namespace {

// `count` elements from `offset` (relative to logical element [0, 0, 0]), `stride` apart.
void copyStrided(const MLMultiArray& source, int64_t offset, int64_t count, int64_t stride, float* destination) {
    // A count of zero or less copies nothing.
    if (count <= 0) return;
    if (source.dataType() == MLMultiArrayDataType::Float32) {
        const float* first = static_cast<const float*>(source.dataPointer()) + offset;
        // For Float32, a contiguous run is one memcpy. Other strides use stridedCopy when count
        // and stride fit in int32, and a plain loop otherwise.
        if (stride == 1)
            std::memcpy(destination, first, static_cast<size_t>(count) * sizeof(float));
        else if (fitsInt32(count) && fitsInt32(stride))
            stridedCopy(count, first, stride, destination, 1);
        else
            for (int64_t i = 0; i < count; ++i) destination[i] = first[i * stride];
        return;
    }
    // For other types, the offset is scaled to bytes, and a one-dimensional view of count elements
    // at the stride lets copyLogicalElements convert each element to float.
    auto* first = static_cast<char*>(source.dataPointer()) + offset * ANEMemoryUtils::getElementSize(source.dataType());
    const MLMultiArray view(first, {count}, source.dataType(), {stride});
    coreml::copyLogicalElements(view, destination);
}

}  // namespace

void copyColumn(const MLMultiArray& source, int64_t column, float* destination) {
    // The data pointer addresses logical element [0, 0, 0], whatever the signs of the strides.
    copyStrided(source, column * source.strides()[2], source.shape()[1], source.strides()[1], destination);
}

void copyRowSegment(const MLMultiArray& source, int64_t row, int64_t firstColumn, int64_t count, float* destination) {
    const auto& strides = source.strides();
    // Example: row 2 from column 5, with strides [.., 100, 1], starts at element 205 and steps by
    // 1.
    copyStrided(source, row * strides[1] + firstColumn * strides[2], count, strides[2], destination);
}

}  // namespace vokaline::streaming
