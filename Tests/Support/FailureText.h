#pragma once

#include <exception>
#include <functional>
#include <string>

namespace lorvane::testing {

// The description of what `body` throws, or "no error" when it returns.
inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace lorvane::testing
