#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The RNN-T decoder's own failure; what() is the readable description.
class RnntDecoderError : public std::runtime_error {
public:
    enum class Kind { missingOutput };

    // "RNNT decoder missing expected output: <name>"
    static RnntDecoderError missingOutput(const std::string& name);

    Kind kind() const noexcept { return kind_; }
    // The name of the absent output.
    const std::string& payload() const noexcept { return payload_; }

private:
    RnntDecoderError(Kind kind, const std::string& description, std::string payload)
        : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

}  // namespace vokaline
