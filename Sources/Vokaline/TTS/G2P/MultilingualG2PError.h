/*
 * Defines the multilingual G2P error, built only through its static factories since the
 * constructor is private; kind() sorts failures and message() keeps the unprefixed text.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The multilingual grapheme-to-phoneme model's error; what() is the description.
class MultilingualG2PError : public std::runtime_error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    static MultilingualG2PError modelLoadFailed(const std::string& message);
    static MultilingualG2PError encoderPredictionFailed();
    static MultilingualG2PError decoderPredictionFailed();

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

private:
    // The description becomes what(); message() returns the text without the prefix.
    MultilingualG2PError(Kind kind, std::string message, const std::string& description)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace vokaline
