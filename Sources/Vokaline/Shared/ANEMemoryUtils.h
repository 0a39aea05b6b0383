#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Multi-arrays on 64-byte-aligned memory whose innermost rows are padded to a
// multiple of 16 elements, with copies that honour strides, views over another
// array's memory and half-precision conversion.
namespace vokaline::ANEMemoryUtils {

inline constexpr int64_t aneAlignment = 64;  // bytes
inline constexpr int64_t aneTileSize = 16;   // elements

class ANEMemoryError : public std::runtime_error {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };

    explicit ANEMemoryError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Innermost stride 1, the next the innermost size rounded up to 16, then
// outward by multiplication: (2, 3, 20) → (96, 32, 1).
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);

// Bytes per element: Float16 2, Double 8, everything else 4.
int64_t getElementSize(coreml::MLMultiArrayDataType dataType);

// A new array with the optimal strides on its own aligned memory of
// max(64, strides[0] × shape[0] × size rounded up to 64) bytes, all zero when
// `zeroClear`. A negative dimension, a size that overflows or memory that
// cannot be had throws allocationFailed.
std::shared_ptr<coreml::MLMultiArray> createAlignedArray(const std::vector<int64_t>& shape,
                                                         coreml::MLMultiArrayDataType dataType, bool zeroClear);

// Copies every element of `source` into `destination`: one block when the
// layouts are equal, else row by row. Arrays of other shapes or data types, or
// with an innermost stride other than 1, are left alone.
void strideAwareCopy(const coreml::MLMultiArray& source, coreml::MLMultiArray& destination);

// A view over `source`'s memory from element `offset`, with the given strides
// (the optimal ones when absent). It keeps `source` alive. Throws invalidShape
// when strides[0] × shape[0] elements from `offset` reach past the source's
// strides[0] × shape[0].
std::shared_ptr<coreml::MLMultiArray> createZeroCopyView(const std::shared_ptr<coreml::MLMultiArray>& source,
                                                         int64_t offset, const std::vector<int64_t>& shape,
                                                         const std::optional<std::vector<int64_t>>& strides = {});

// A new aligned Float16 array of the same shape holding the Float32 source's
// values, element by logical index (round to nearest even). Throws
// unsupportedDataType for any other source type.
std::shared_ptr<coreml::MLMultiArray> convertToFloat16(const coreml::MLMultiArray& source);

// Element offset of the furthest storage element the array's layout reaches,
// plus one (0 for an array without elements); -1 when a stride is negative.
int64_t storageExtent(const coreml::MLMultiArray& array);

}  // namespace vokaline::ANEMemoryUtils
