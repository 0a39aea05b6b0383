#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// An error named by a domain and an integer code, optionally with a text of its
// own. Without one, its description is the generic
// "The operation couldn’t be completed. (<domain> error <code>.)".
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, long code, std::optional<std::string> description = std::nullopt);

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }

private:
    std::string domain_;
    long code_;
};

}  // namespace platform
