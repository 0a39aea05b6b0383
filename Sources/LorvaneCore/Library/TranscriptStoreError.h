#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// The library folder cannot be made or reached; carries the cause's text.
class TranscriptStoreError : public std::runtime_error {
public:
    enum class Kind { directoryUnavailable };

    static TranscriptStoreError directoryUnavailable(const std::string& cause) {
        return TranscriptStoreError(Kind::directoryUnavailable, cause);
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& cause() const noexcept { return cause_; }

private:
    TranscriptStoreError(Kind kind, const std::string& cause)
        : std::runtime_error("Каталог с транскриптами недоступен: " + cause), kind_(kind), cause_(cause) {}

    Kind kind_;
    std::string cause_;
};

}  // namespace lorvane
