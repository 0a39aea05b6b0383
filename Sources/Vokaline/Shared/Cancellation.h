#pragma once

#include "Platform/Concurrency/CancellationError.h"

#include <stop_token>

namespace vokaline {

// Throws platform::CancellationError once a stop has been requested.
inline void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::CancellationError();
}

}  // namespace vokaline
