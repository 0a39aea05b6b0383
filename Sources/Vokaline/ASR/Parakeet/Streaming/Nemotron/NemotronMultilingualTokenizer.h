#pragma once

#include "Vokaline/ASR/Parakeet/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Decoded multilingual text: the words without language tags, and the
// language of the first tag that has a piece ("<de>" gives "de").
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual model's vocabulary: the plain tokenizer plus the ids that
// are language tags. Immutable; one instance serves every recognizer of a
// model folder, on any thread.
class NemotronMultilingualTokenizer {
public:
    // Throws what Tokenizer throws for the file.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<int64_t> langTagTokenIds);

    // Tags dropped, the first tag with a piece giving the language (its angle
    // brackets removed when it has both), the rest decoded as Tokenizer does
    // with runs of spaces collapsed to one.
    NemotronMultilingualDecoded decode(const std::vector<int64_t>& ids) const;
    // The stored piece, "▁" kept.
    std::optional<std::string> rawToken(int64_t id) const { return base_.rawToken(id); }
    // The lowest tag id whose piece is exactly "<" + language + ">".
    std::optional<int64_t> langTagTokenId(std::string_view language) const;

    const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

private:
    Tokenizer base_;
    std::set<int64_t> langTagTokenIds_;
};

}  // namespace vokaline
