/*
 * Copies floats between strided vectors. Both strides positive go to BLAS scopy; any other sign
 * combination steps through by hand. fitsInt32 lets callers check that counts and strides fit the
 * 32-bit ints BLAS takes.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/Detail/StridedCopy.h"

#include <cblas.h>
#include <limits>

namespace vokaline {

bool fitsInt32(int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

void stridedCopy(int64_t count, const float* source, int64_t sourceStride, float* destination,
                 int64_t destinationStride) {
    // The int casts rely on callers having checked count and strides with fitsInt32.
    if (sourceStride > 0 && destinationStride > 0) {
        cblas_scopy(static_cast<int>(count), source, static_cast<int>(sourceStride), destination,
                    static_cast<int>(destinationStride));
        return;
    }
    // BLAS would start a negative increment from the far end of the vector.
    for (int64_t i = 0; i < count; ++i) destination[i * destinationStride] = source[i * sourceStride];
}

}  // namespace vokaline
