#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <ranges>
#include <string>

namespace lorvane {

// An inclusive range of word indices. The constructor orders its two
// arguments, so first() <= last() always holds.
class WordRange {
public:
    WordRange(int64_t first, int64_t last);
    static WordRange single(int64_t index) { return WordRange(index, index); }

    int64_t first() const { return first_; }
    int64_t last() const { return last_; }
    int64_t count() const { return last_ - first_ + 1; }
    auto indices() const { return std::views::iota(first_, last_ + 1); }
    bool contains(int64_t index) const { return index >= first_ && index <= last_; }

    // first >= 0 and last < wordCount.
    bool isValid(int64_t wordCount) const { return first_ >= 0 && last_ < wordCount; }
    // The two ranges share at least one index.
    bool overlaps(const WordRange& other) const { return other.last_ >= first_ && last_ >= other.first_; }

    friend bool operator==(const WordRange&, const WordRange&) = default;

    // {"first", "last"}; both required. A stored range whose "first" exceeds its
    // "last" reads with the two indices ordered.
    nlohmann::json toJSON() const;
    static WordRange fromJSON(const nlohmann::json& json, const std::string& path = {});

private:
    int64_t first_;
    int64_t last_;
};

}  // namespace lorvane

template <>
struct std::hash<lorvane::WordRange> {
    size_t operator()(const lorvane::WordRange& range) const noexcept {
        const uint64_t a = static_cast<uint64_t>(range.first());
        const uint64_t b = static_cast<uint64_t>(range.last());
        return std::hash<uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
    }
};
