#ifndef FAST_CLUSTER_WRAPPER_H
#define FAST_CLUSTER_WRAPPER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FAST_CLUSTER_NOEXCEPT noexcept
extern "C" {
#else
#define FAST_CLUSTER_NOEXCEPT
#endif

/* Statuses of fastcluster_compute_centroid_linkage. */
enum {
    FASTCLUSTER_SUCCESS = 0,
    FASTCLUSTER_INVALID_ARGUMENT = 1, /* a null pointer, or d = 0 with n >= 1 */
    FASTCLUSTER_SIZE_LIMIT = 2,       /* n or d is 2^31 or more */
    FASTCLUSTER_OUTPUT_TOO_SHORT = 3, /* fewer than 4(n-1) output values */
    FASTCLUSTER_OUT_OF_MEMORY = 4,
    FASTCLUSTER_NAN_DISTANCE = 5, /* a squared distance came out NaN */
    FASTCLUSTER_UNKNOWN_FAILURE = 255
};

/* Agglomerative clustering of n points of d doubles (row-major) with centroid
   linkage. On success the output holds n-1 rows [smaller id, larger id,
   distance, size] in merge order: points are ids 0...n-1 and the node of merge
   k is n+k. Rows are not re-sorted, so distances may decrease (an inversion).
   Nothing is written for n < 2 or on any failure. Checks run in the order:
   null pointers, n = 0, d = 0, size limits, output length, n = 1. */
int32_t fastcluster_compute_centroid_linkage(const double* points, size_t n, size_t d, double* output,
                                             size_t outputLength) FAST_CLUSTER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
