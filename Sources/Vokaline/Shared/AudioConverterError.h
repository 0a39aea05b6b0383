/*
 * Declares the error thrown for converter failures other than file access. It derives from
 * std::runtime_error, so what() gives the message built by the factory. The constructor is
 * private, so an error can only be made through the static factories. Equality compares the kind,
 * the underlying description and the status but not the text, which those three already determine.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vokaline {

// Failures of AudioConverter other than opening or reading a file.
class AudioConverterError : public std::runtime_error {
public:
    // One value per factory. Callers can switch on kind() instead of parsing what().
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // "Audio conversion failed: <underlying>" or "… Unknown error" without one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlyingDescription);
    // "Failed to copy samples from CMSampleBuffer (status: N)".
    static AudioConverterError sampleBufferCopyFailed(int32_t status);
    // These four carry neither an underlying description nor a status.
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    // status() is 0 for every kind but sampleBufferCopyFailed.
    Kind kind() const { return kind_; }
    const std::optional<std::string>& underlyingDescription() const { return underlying_; }
    int32_t status() const { return status_; }

    // The message is left out of the comparison because each factory derives it from the fields
    // compared here.
    friend bool operator==(const AudioConverterError& a, const AudioConverterError& b) {
        return a.kind_ == b.kind_ && a.underlying_ == b.underlying_ && a.status_ == b.status_;
    }

private:
    // The defaults give an empty underlying description and status 0, which is what the
    // parameterless factories rely on.
    AudioConverterError(Kind kind, const std::string& description, std::optional<std::string> underlying = {},
                        int32_t status = 0)
        : std::runtime_error(description), kind_(kind), underlying_(std::move(underlying)), status_(status) {}

    Kind kind_;
    std::optional<std::string> underlying_;
    int32_t status_;
};

}  // namespace vokaline
