/*
 * Defines the English G2P error, made only through its static factories because the constructor is
 * private; callers tell failures apart by kind() and read the unprefixed text through detail().
 */
#pragma once

#include <stdexcept>
#include <string>

namespace vokaline {

// The English grapheme-to-phoneme model's error; what() is the description.
class G2PModelError : public std::runtime_error {
public:
    enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    static G2PModelError vocabLoadFailed(const std::string& detail);
    static G2PModelError modelLoadFailed(const std::string& detail);
    static G2PModelError encoderPredictionFailed();
    static G2PModelError decoderPredictionFailed();

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    // description goes to std::runtime_error and becomes what(), while detail keeps the text
    // without its prefix.
    G2PModelError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace vokaline
