#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vokaline {

// Turns text into the token ids of a byte-pair-encoding description
// ("tokenizer.json": "model" with "type" "BPE", "vocab" and "merges", and
// optional top-level "added_tokens"). Immutable once loaded; encoding may run
// on several threads at once.
class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

        // "tokenizer.json not found at <file path>"
        static Error fileNotFound(const std::filesystem::path& file);
        // "Invalid JSON: <message>"
        static Error invalidJSON(const std::string& message);
        // "Missing required field: <dotted path>"
        static Error missingField(const std::string& path);
        // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
        static Error unsupportedTokenizerType(const std::string& type);

        Kind kind() const noexcept { return kind_; }

    private:
        Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    // The word-boundary marker "▁" (U+2581) and the fallback token.
    static constexpr std::string_view wordBoundary = "\xE2\x96\x81";
    static constexpr std::string_view unknownToken = "<unk>";

    // Reads folder/"tokenizer.json". Throws Error (checked in this order: the
    // file, the top level, "model", "model.type", "model.vocab",
    // "model.merges"), the file's read error or the parse error
    // (platform::DecodingError) unchanged.
    static BpeTokenizer load(const std::filesystem::path& folder);

    // Lower-cases the text, applies compatibility composition (NFKC), turns
    // every space (U+0020) into "▁", optionally puts one "▁" in front, splits
    // it into characters and merges adjacent pairs by rank until none is
    // left; then maps each token through `addedTokens`, `vocab`, then the
    // id of "<unk>" in either, then 0. No special token is ever added.
    std::vector<int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                bool prependWordBoundary = false) const;

    const std::unordered_map<std::string, int64_t>& vocab() const { return vocab_; }
    // The merge rules in file order; the index is the rule's rank, 0 the strongest.
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, int64_t>& addedTokens() const { return addedTokens_; }

private:
    // Heterogeneous lookup of a (left, right) pair by views.
    struct PairHash {
        using is_transparent = void;
        size_t operator()(std::pair<std::string_view, std::string_view> pair) const noexcept;
        size_t operator()(const std::pair<std::string, std::string>& pair) const noexcept {
            return (*this)(std::pair<std::string_view, std::string_view>(pair.first, pair.second));
        }
    };
    struct PairEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return std::string_view(a.first) == std::string_view(b.first) &&
                   std::string_view(a.second) == std::string_view(b.second);
        }
    };

    static constexpr size_t noRank = static_cast<size_t>(-1);
    size_t rankOf(std::string_view left, std::string_view right) const;
    int64_t idOf(const std::string& token) const;

    std::unordered_map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int64_t> addedTokens_;
    // Each pair's first (lowest) rank: the same answer as a search of `merges_` from the front.
    std::unordered_map<std::pair<std::string, std::string>, size_t, PairHash, PairEqual> ranks_;
    int64_t fallbackId_ = 0;
};

}  // namespace vokaline
