#pragma once

#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPATables.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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
// read past. Words are numbered in one word table; unigrams are kept by word
// number and bigrams in one table keyed by the pair of numbers. A loaded model
// is only read and may be shared between threads.
class ARPALanguageModel {
public:
    using Entry = ARPAEntry;

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    // Reads the file a chunk at a time; throws ARPAError::cannotOpen. Lines
    // whose first field is not a number, or that are not UTF-8, are logged
    // and skipped; reading stops at "\end\". Log category "ARPALanguageModel".
    static ARPALanguageModel load(const std::filesystem::path& file);

    // The bigram's log-probability when (prev, word) is known; else the
    // previous word's back-off (0 without one) plus the word's unigram
    // log-probability, or unkLogProb for an unknown word.
    float score(std::string_view word, std::optional<std::string_view> prev) const;

    // Store an entry, replacing an earlier one for the same word or pair.
    void setUnigram(std::string_view word, const Entry& entry);
    void setBigram(std::string_view previous, std::string_view word, const Entry& entry);

    std::optional<Entry> unigram(std::string_view word) const;
    std::optional<Entry> bigram(std::string_view previous, std::string_view word) const;
    size_t unigramCount() const { return unigramCount_; }
    size_t bigramCount() const { return bigrams_.size(); }
    // The longest word of any unigram or bigram, in bytes.
    size_t longestWordBytes() const { return words_.longestWordBytes(); }

private:
    ARPAWordTable words_;
    // By word number: the unigram where hasUnigram_ is 1, else zeros.
    ARPAPageArray<Entry> unigrams_;
    ARPAPageArray<uint8_t> hasUnigram_;
    size_t unigramCount_ = 0;
    ARPAPairTable bigrams_;
};

}  // namespace vokaline
