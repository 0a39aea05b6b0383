/*
 * Declares the StyleTTS2 engine's exception: a runtime_error that carries a Kind plus a few
 * payload fields. The constructor is private, so only the named factories can create one, each
 * setting the message and its own fields. Callers switch on kind() and read only the accessors
 * that kind fills; the rest return empty strings or 0.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vokaline {

// The StyleTTS2 engine's error. what() is the fixed English description;
// integers are written in decimal without grouping.
class StyleTTS2Error : public std::runtime_error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(const std::string& name);
    static StyleTTS2Error corruptedModel(const std::string& name, const std::string& underlying);
    static StyleTTS2Error downloadFailed(const std::string& text);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& text);
    static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
    static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
    static StyleTTS2Error phonemizationFailed(const std::string& text);
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                             const std::string& got);
    static StyleTTS2Error notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The bundle name, stage or description text, as the case has it.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel and inferenceFailed: the underlying error's description.
    const std::string& underlying() const noexcept { return underlying_; }
    // Set only by invalidTensorShape.
    const std::string& expected() const noexcept { return expected_; }
    const std::string& got() const noexcept { return got_; }
    // Set by textTooLong and noBucketAvailable; maxLength only by textTooLong.
    std::int64_t tokenCount() const noexcept { return tokenCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

private:
    // Private, so every error goes through a factory and its message stays in the fixed format.
    StyleTTS2Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::string underlying_;
    std::string expected_;
    std::string got_;
    // 0 for every kind that does not report counts.
    std::int64_t tokenCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace vokaline
