#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vokaline {

// The words of a sorted list that start with a prefix growing a few bytes at a
// time. Every word left starts with the prefix so far, so a step compares only
// the bytes it adds: finding every word that is a prefix of a text costs
// O(log words) comparisons per byte of the longest one, with no string built.
class PrefixNarrowing {
public:
    // `sortedWords` in byte order, kept alive by the caller.
    explicit PrefixNarrowing(std::span<const std::string> sortedWords)
        : words_(sortedWords), first_(0), last_(sortedWords.size()) {}

    // Appends `bytes` to the prefix; false when no word starts with it any more.
    bool extend(std::string_view bytes) {
        const std::size_t offset = length_;
        const auto following = [&](const std::string& word) {
            return std::string_view(word).substr(offset, bytes.size());
        };
        const auto begin = words_.begin();
        first_ = static_cast<std::size_t>(
            std::lower_bound(begin + first_, begin + last_, bytes,
                             [&](const std::string& word, std::string_view added) { return following(word) < added; }) -
            begin);
        last_ = static_cast<std::size_t>(
            std::upper_bound(begin + first_, begin + last_, bytes,
                             [&](std::string_view added, const std::string& word) { return added < following(word); }) -
            begin);
        length_ += bytes.size();
        return first_ < last_;
    }

    // The index of the word that is the prefix itself: the first left, when there is one.
    std::optional<std::size_t> exact() const {
        if (first_ < last_ && words_[first_].size() == length_) return first_;
        return std::nullopt;
    }

private:
    std::span<const std::string> words_;
    std::size_t first_, last_;
    std::size_t length_ = 0;
};

}  // namespace vokaline
