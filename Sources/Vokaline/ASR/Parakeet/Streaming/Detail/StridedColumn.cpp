#include "Vokaline/ASR/Parakeet/Streaming/Detail/StridedColumn.h"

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
    return false;
}

bool isRank3Batch1(const MLMultiArray& array) {
    return array.shape().size() == 3 && array.shape()[0] == 1 && isReadableType(array.dataType());
}

std::string shapeAndType(const MLMultiArray& array) {
    return "(shape " + bracketedShape(array.shape()) + ", type " + rawTypeText(static_cast<int32_t>(array.dataType())) +
           ")";
}

void copyColumn(const MLMultiArray& source, int64_t column, float* destination) {
    const int64_t rows = source.shape()[1];
    const int64_t rowStride = source.strides()[1];
    // The data pointer addresses logical element [0, 0, 0], whatever the signs of the strides.
    const int64_t offset = column * source.strides()[2];
    if (source.dataType() == MLMultiArrayDataType::Float32) {
        const float* first = static_cast<const float*>(source.dataPointer()) + offset;
        if (rowStride == 1)
            std::memcpy(destination, first, static_cast<size_t>(rows) * sizeof(float));
        else if (fitsInt32(rows) && fitsInt32(rowStride))
            stridedCopy(rows, first, rowStride, destination, 1);
        else
            for (int64_t i = 0; i < rows; ++i) destination[i] = first[i * rowStride];
        return;
    }
    auto* first = static_cast<char*>(source.dataPointer()) + offset * ANEMemoryUtils::getElementSize(source.dataType());
    const MLMultiArray view(first, {rows}, source.dataType(), {rowStride});
    coreml::copyLogicalElements(view, destination);
}

}  // namespace vokaline::streaming
