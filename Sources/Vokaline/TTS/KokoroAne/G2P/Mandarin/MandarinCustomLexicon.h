#pragma once

#include "Vokaline/Shared/TextMap.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vokaline {

// The user's pronunciations of Chinese words: each word to tokens that are a
// pinyin syllable (written "zi4") or output symbols copied as they are
// (written "@ㄗㄭ4"). Words are kept in Unicode form C. A value.
class MandarinCustomLexicon {
public:
    struct Bopomofo {
        std::string symbols;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    using Entries = TextMap<std::vector<Token>>;

    struct Match {
        std::size_t length = 0;  // characters matched
        const std::vector<Token>* tokens = nullptr;
    };

    MandarinCustomLexicon() = default;
    // Taken as they are (words in form C).
    explicit MandarinCustomLexicon(Entries entries);
    // Word → token strings, every token checked. Words are visited in
    // ascending code-point order of their form C, so the error reported among
    // several bad entries is always the same one. Throws KokoroAneError
    // inputProcessingFailed ("MandarinCustomLexicon: …").
    explicit MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>>& entries);

    // One entry a line: a word, then its tokens, separated by white space;
    // blank lines and lines starting with "#" are skipped. Line problems (no
    // tokens, a word repeated) are reported in line order before any token is
    // checked, then token problems in line order. Malformed UTF-8 reads as U+FFFD.
    static MandarinCustomLexicon parse(std::string_view text);
    // Throws the platform's PosixError unchanged, or KokoroAneError when the
    // file is not UTF-8 or does not parse.
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static const MandarinCustomLexicon& empty();

    // The longest word starting at `start`, in characters.
    std::optional<Match> longestMatch(std::span<const std::string_view> characters, std::size_t start) const;
    // This lexicon's entries and the other's, the other's winning on a shared word.
    MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

    const Entries& entries() const { return entries_; }
    std::size_t count() const { return entries_.size(); }
    bool isEmpty() const { return entries_.empty(); }
    int maxKeyCharCount() const { return maxKeyCharCount_; }

    bool operator==(const MandarinCustomLexicon& other) const {
        return maxKeyCharCount_ == other.maxKeyCharCount_ && entries_ == other.entries_;
    }

private:
    static std::vector<Token> parseTokens(const std::string& word, const std::vector<std::string>& strings);

    Entries entries_;
    std::vector<std::string> sortedWords_;  // the words in byte order, for walking prefixes
    int maxKeyCharCount_ = 0;
};

}  // namespace vokaline
