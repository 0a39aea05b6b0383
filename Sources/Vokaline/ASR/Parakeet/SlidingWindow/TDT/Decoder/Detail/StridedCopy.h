#pragma once

#include <cstdint>

namespace vokaline {

bool fitsInt32(int64_t value);

// Copies `count` floats between strided vectors whose first elements are at
// `source` and `destination` (strides in elements, either sign, within 32 bits).
void stridedCopy(int64_t count, const float* source, int64_t sourceStride, float* destination,
                 int64_t destinationStride);

}  // namespace vokaline
