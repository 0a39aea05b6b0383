#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// An error named by a domain and an integer code, optionally with a text of its
// own (English, its what()) and a Russian one. Without a text, its description
// is the generic "The operation couldn’t be completed. (<domain> error <code>.)".
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, long code, std::optional<std::string> description = std::nullopt,
                std::optional<std::string> russianDescription = std::nullopt);

    const std::string& domain() const noexcept { return domain_; }
    long code() const noexcept { return code_; }
    // False when the description is the generic one built from domain and code.
    bool hasOwnDescription() const noexcept { return hasOwnDescription_; }
    // The Russian text it was made with, if any.
    const std::optional<std::string>& russianDescription() const noexcept { return russianDescription_; }

private:
    std::string domain_;
    long code_;
    bool hasOwnDescription_;
    std::optional<std::string> russianDescription_;
};

}  // namespace platform
