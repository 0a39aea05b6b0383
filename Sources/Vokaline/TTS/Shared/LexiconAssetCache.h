#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// The English pronunciation lexicon, read once from "us_lexicon_cache.json":
// a case-folded and a case-sensitive table from a word to its phoneme tokens,
// each list keeping only the tokens the caller's synthesizer can voice. Words
// and tokens are compared in Unicode form C; the tokens are kept as written.
// Calls run one at a time.
class LexiconAssetCache {
public:
    using Table = TextMap<std::vector<std::string>>;  // keys in Unicode form C

    // Both tables as they stand: empty before a successful load. Shared and
    // never changed once handed out.
    struct Lexicons {
        std::shared_ptr<const Table> wordToPhonemes;
        std::shared_ptr<const Table> caseSensitiveWordToPhonemes;
    };

    static constexpr char fileName[] = "us_lexicon_cache.json";

    // Text in Unicode form C, the form of the tables' keys.
    static std::string canonicalKey(std::string_view text);
    // The key's tokens in the table; null when the table has no such key.
    static const std::vector<std::string>* entry(const Table& table, const std::string& key);

    LexiconAssetCache();

    // Loads the file in `kokoroDirectory` unless a load with a non-empty
    // case-sensitive table has succeeded already (the folder and tokens of
    // later calls are then not used). Throws TTSError processingFailed: the
    // file missing or its "lower" table empty (nothing changes), or the file
    // unreadable or not of the expected shape ("Failed to load lexicon cache: "
    // + the reader's description; both tables are emptied).
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens);

    Lexicons lexicons() const;

private:
    mutable std::mutex mutex_;
    Lexicons tables_;
    bool isLoaded_ = false;
};

}  // namespace vokaline
