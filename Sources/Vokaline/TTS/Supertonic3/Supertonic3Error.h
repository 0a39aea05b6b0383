#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vokaline {

// The Supertonic3 engine's error. what() is the fixed English description;
// integers are decimal and lists are written "[1, 50, 256]".
class Supertonic3Error : public std::runtime_error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(const std::string& name);
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& underlying);
    static Supertonic3Error downloadFailed(const std::string& detail);
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path, const std::string& underlying);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& component,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& got);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& detail);
    static Supertonic3Error configLoadFailed(const std::string& detail);
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& underlying);
    static Supertonic3Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                               const std::string& got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const noexcept { return kind_; }
    // The file name, detail, language code, path, component or stage, as the case has it.
    const std::string& text() const noexcept { return text_; }
    // corruptedModel, voiceStyleLoadFailed and inferenceFailed: the cause's description.
    const std::string& underlying() const noexcept { return underlying_; }
    // invalidTensorShape: the expected and the given shape, as written.
    const std::string& expected() const noexcept { return expected_; }
    const std::string& got() const noexcept { return got_; }
    // voiceStyleShapeMismatch: the expected and the given dimensions.
    const std::vector<std::int64_t>& expectedDims() const noexcept { return expectedDims_; }
    const std::vector<std::int64_t>& gotDims() const noexcept { return gotDims_; }
    // textTooLong: the chunk's character count and the limit.
    std::int64_t charCount() const noexcept { return charCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

private:
    Supertonic3Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::string underlying_;
    std::string expected_;
    std::string got_;
    std::vector<std::int64_t> expectedDims_;
    std::vector<std::int64_t> gotDims_;
    std::int64_t charCount_ = 0;
    std::int64_t maxLength_ = 0;
};

}  // namespace vokaline
