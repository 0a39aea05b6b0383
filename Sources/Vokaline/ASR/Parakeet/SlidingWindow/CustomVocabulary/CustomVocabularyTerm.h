#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// One term of a custom vocabulary: the text as it should appear in a
// transcript, with the optional weight, other spellings, token ids and
// per-term similarity threshold given with it. An immutable value.
class CustomVocabularyTerm {
public:
    // `minSimilarity` is clamped into [0, 1] (NaN becomes 0); `textLowercased`
    // is the text under full, locale-independent lower-casing.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    const std::string& text() const { return text_; }
    const std::optional<float>& weight() const { return weight_; }
    const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
    const std::optional<std::vector<int64_t>>& tokenIds() const { return tokenIds_; }
    const std::optional<std::vector<int64_t>>& ctcTokenIds() const { return ctcTokenIds_; }
    const std::optional<float>& minSimilarity() const { return minSimilarity_; }
    const std::string& textLowercased() const { return textLowercased_; }

    bool operator==(const CustomVocabularyTerm&) const = default;

    // The JSON term object: "text" and each present optional under its field
    // name ("textLowercased" is never written); floats in their shortest form.
    nlohmann::json toJSON() const;
    // Requires "text"; the optionals may be absent or null. A value of the
    // wrong type throws platform::DecodingError naming its key path.
    static CustomVocabularyTerm fromJSON(const nlohmann::json& json, const std::string& path = {});

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<int64_t>> tokenIds_;
    std::optional<std::vector<int64_t>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

}  // namespace vokaline
