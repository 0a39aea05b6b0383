#pragma once

#include <stdexcept>

namespace platform {

// Thrown by waits and long work that end early because a stop was requested.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

}  // namespace platform
