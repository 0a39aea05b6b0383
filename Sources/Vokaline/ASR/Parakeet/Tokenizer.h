#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vokaline {

// A vocabulary file whose top level is not an object of strings.
class TokenizerError : public std::runtime_error {
public:
    explicit TokenizerError(const std::filesystem::path& file)
        : std::runtime_error("Vocabulary file is not an object of strings: " + file.string()), file_(file) {}

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

// Turns token ids back into text through a vocabulary file: a JSON object from
// decimal id strings to pieces, word-initial pieces beginning with "▁".
// Immutable after creation.
class Tokenizer {
public:
    // Throws the read error, the parse error (platform::DecodingError) or
    // TokenizerError for another shape.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Known pieces concatenated, "▁" turned into spaces, spaces and tabs trimmed
    // at both ends (line breaks kept); unknown ids contribute nothing.
    std::string decode(const std::vector<int64_t>& ids) const;
    // The stored piece with its mark, when the id is known.
    std::optional<std::string> piece(int64_t id) const;
    std::optional<std::string> rawToken(int64_t id) const { return piece(id); }
    const std::unordered_map<int64_t, std::string>& vocabulary() const { return idToToken_; }

    // The file's object exactly as read.
    const std::map<std::string, std::string>& vocab() const { return vocab_; }

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<int64_t, std::string> idToToken_;  // keys that read as decimal integers
};

}  // namespace vokaline
