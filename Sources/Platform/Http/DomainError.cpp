/*
 * Builds a DomainError whose what() text is the given description, or a generic sentence naming
 * domain and code, and records whether a description was given.
 */
#include "Platform/Http/DomainError.h"

namespace platform {

namespace {
std::string domainErrorText(const std::string& domain, long code, const std::optional<std::string>& description) {
    if (description) return *description;
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}
}  // namespace

// The base class is initialised before the members, so the domain is read for the message before
// it is moved into domain_.
DomainError::DomainError(std::string domain, long code, std::optional<std::string> description,
                         std::optional<std::string> russianDescription)
    : std::runtime_error(domainErrorText(domain, code, description)),
      domain_(std::move(domain)),
      code_(code),
      hasOwnDescription_(description.has_value()),
      russianDescription_(std::move(russianDescription)) {}

}  // namespace platform
