#pragma once

#include <cstddef>
#include <string>

namespace lorvane {

// Why the polisher kept recognised text: the answer lacked the numbered
// paragraphs sent, or one paragraph changed too many words.
struct PolishingRejection {
    enum class Kind { markers, words };

    static PolishingRejection markers(size_t expected) { return {Kind::markers, expected, 0, 0, 0, 0}; }
    static PolishingRejection words(size_t paragraph, size_t lost, size_t added, size_t total) {
        return {Kind::words, 0, paragraph, lost, added, total};
    }

    // "в ответе не нашлось E абзацев с маркерами" or "абзац J: из T слов потеряно L, дописано A".
    std::string description() const;

    Kind kind;
    size_t expected;
    size_t paragraph;  // 1-based within its chunk
    size_t lost;
    size_t added;
    size_t total;

    friend bool operator==(const PolishingRejection&, const PolishingRejection&) = default;
};

}  // namespace lorvane
