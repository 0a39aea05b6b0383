#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vokaline {

// An ARPA file that cannot be opened for reading.
class ARPAError : public std::runtime_error {
public:
    // "Cannot open ARPA file: <path>"
    static ARPAError cannotOpen(const std::string& path) { return ARPAError(path); }
    const std::string& path() const noexcept { return path_; }

private:
    explicit ARPAError(const std::string& path) : std::runtime_error("Cannot open ARPA file: " + path), path_(path) {}
    std::string path_;
};

// A word-level bigram language model read from the unigram and bigram
// sections of an ARPA back-off file, in natural-log units. Higher orders are
// read past. A loaded model is only read and may be shared between threads.
struct ARPALanguageModel {
    struct Entry {
        float logProb;
        float backoff;  // 0 when the file gives none
    };

    // Word maps that can be asked with a std::string_view.
    template <class Value>
    using TextMap = vokaline::TextMap<Value>;

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    TextMap<Entry> unigrams;
    TextMap<TextMap<Entry>> bigrams;  // previous word → word → entry

    // Reads the file a chunk at a time; throws ARPAError::cannotOpen. Lines
    // whose first field is not a number, or that are not UTF-8, are logged
    // and skipped; reading stops at "\end\". Log category "ARPALanguageModel".
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's log-probability when (prev, word) is known; else the
    // previous word's back-off (0 without one) plus the word's unigram
    // log-probability, or unkLogProb for an unknown word.
    float score(std::string_view word, std::optional<std::string_view> prev) const;
};

}  // namespace vokaline
