#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Text to the CTC model's token ids, through the "tokenizer.json" in the CTC
// model's folder. Immutable once loaded; encoding may run on several threads.
// Loading blocks: callers run it on their own task.
class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

        // "tokenizer.json not found at <folder path>"
        static Error tokenizerNotFound(const std::filesystem::path& folder);
        // "Missing required file '<name>' in <folder path>"
        static Error missingFile(const std::string& name, const std::filesystem::path& folder);
        // "Failed to initialize HuggingFace tokenizer: <the underlying error's description>"
        static Error initializationFailed(std::exception_ptr underlying);
        // "Application Support directory not found"
        static Error applicationSupportNotFound();

        Kind kind() const noexcept { return kind_; }
        // The error that initializationFailed wraps; none for the other kinds.
        std::exception_ptr underlying() const noexcept { return underlying_; }

    private:
        Error(Kind kind, const std::string& description, std::exception_ptr underlying = nullptr)
            : std::runtime_error(description), kind_(kind), underlying_(std::move(underlying)) {}
        Kind kind_;
        std::exception_ptr underlying_;
    };

    // tokenizerNotFound when the folder holds no "tokenizer.json"; every error
    // of the inner load arrives wrapped in initializationFailed.
    static CtcTokenizer load(const std::filesystem::path& folder);
    // From the 110M CTC model's default folder (whether or not it exists).
    static CtcTokenizer load();

    // With the word-boundary marker in front.
    std::vector<int64_t> encode(std::string_view text) const;
    std::vector<int64_t> encodeWithoutBoundary(std::string_view text) const;
    // The encoding with the marker, then the one without when it differs.
    std::vector<std::vector<int64_t>> encodeVariants(std::string_view text) const;

    const BpeTokenizer& bpeTokenizer() const { return bpeTokenizer_; }

private:
    explicit CtcTokenizer(BpeTokenizer tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}
    static std::filesystem::path getCtcModelDirectory();

    BpeTokenizer bpeTokenizer_;
};

}  // namespace vokaline
