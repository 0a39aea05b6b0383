#pragma once

#include <exception>
#include <functional>
#include <string>

namespace lorvane::testing {

// The description of what `work` throws, or "(no error)".
inline std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace lorvane::testing
