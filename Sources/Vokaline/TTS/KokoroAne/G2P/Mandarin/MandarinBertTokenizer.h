#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// The g2pW model's tokenizer: one token per character, from "vocab.txt"
// (line n holds the token of id n). Tokens are kept in Unicode form C. An
// immutable value.
class MandarinBertTokenizer {
public:
    static constexpr int defaultMaxLength = 512;

    class LoadError : public std::runtime_error {
    public:
        enum class Kind { missingSpecialToken, emptyVocab };
        static LoadError missingSpecialToken(const std::string& token);
        static LoadError emptyVocab(const std::filesystem::path& file);
        Kind kind() const noexcept { return kind_; }

    private:
        LoadError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<int> tokenPositionForChar;  // character k → its token's index
        bool operator==(const Encoded&) const = default;
    };

    // Throws LoadError missingSpecialToken for the first of [CLS], [SEP],
    // [PAD], [UNK] that is missing.
    explicit MandarinBertTokenizer(TextMap<std::int32_t> vocab);
    // Throws the platform's PosixError or DecodingError (not UTF-8), or LoadError.
    static MandarinBertTokenizer load(const std::filesystem::path& file);
    // "vocab.txt" as text: lines at LF (a CR before it dropped), the empty last line ignored.
    static MandarinBertTokenizer parse(std::string_view text);

    // [CLS], the first maxLength − 2 characters (unknown ones [UNK]), [SEP],
    // then [PAD] up to maxLength. std::invalid_argument for maxLength below 2.
    Encoded encode(std::span<const std::string_view> characters, int maxLength = defaultMaxLength) const;

    const TextMap<std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    TextMap<std::int32_t> vocab_;
    std::int32_t clsId_ = 0, sepId_ = 0, padId_ = 0, unkId_ = 0;
};

}  // namespace vokaline
