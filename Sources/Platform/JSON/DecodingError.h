#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A stored JSON document that does not read: names the key path of the fault
// ("structuredSummary.sections[2].body[0].callout.kind") and what was wrong.
class DecodingError : public std::runtime_error {
public:
    DecodingError(std::string keyPath, const std::string& problem)
        : std::runtime_error((keyPath.empty() ? std::string("top level") : keyPath) + ": " + problem),
          keyPath_(std::move(keyPath)) {}

    const std::string& keyPath() const noexcept { return keyPath_; }

private:
    std::string keyPath_;
};

}  // namespace platform
