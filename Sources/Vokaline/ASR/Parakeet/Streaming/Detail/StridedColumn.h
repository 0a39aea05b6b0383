#pragma once

#include "Platform/CoreML/MLMultiArray.h"

#include <cstdint>
#include <string>

// Reading model outputs of the streaming recognizers: shapes and types are
// checked first, then every element is read through the array's strides with
// conversion, never past its buffer.
namespace vokaline::streaming {

// Float16, Float32, Double or Int32.
bool isReadableType(coreml::MLMultiArrayDataType type);

// Rank 3, batch 1 and a readable type.
bool isRank3Batch1(const coreml::MLMultiArray& array);

// "(shape [1, 640, 3], type 65568)"
std::string shapeAndType(const coreml::MLMultiArray& array);

// ASRError.processingFailed("Unexpected <name> output (shape [...], type N)").
[[noreturn]] void throwUnexpectedOutput(const char* name, const coreml::MLMultiArray& array);

// Copies column `column` of a [1, N, T] array, N values converted to float,
// into `destination` (contiguous). The array must pass isRank3Batch1 and the
// column must lie within T.
void copyColumn(const coreml::MLMultiArray& source, int64_t column, float* destination);

// Copies `count` elements of row `row` of a [1, R, C] array, from column
// `firstColumn`, converted to float, into `destination` (contiguous). The
// array must pass isRank3Batch1 and the range must lie within it.
void copyRowSegment(const coreml::MLMultiArray& source, int64_t row, int64_t firstColumn, int64_t count,
                    float* destination);

}  // namespace vokaline::streaming
