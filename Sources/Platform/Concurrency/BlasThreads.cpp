/*
 * Limits OpenBLAS to one thread once, even if first calls race.
 */
#include "Platform/Concurrency/BlasThreads.h"

#include <cblas.h>
#include <mutex>

namespace platform {

void keepBlasOnOneThread() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace platform
