#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// The pronunciation a phoneme element fixes for one word of the spoken text.
struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;             // complete words of the spoken text before the element
    std::vector<std::string> tokens;        // the ph value cut at spaces
    std::vector<std::string> scalarTokens;  // the ph value, one string per Unicode scalar
    std::string raw;                        // the ph value as written
    std::string word;                       // the inner text trimmed of spaces and tabs

    bool operator==(const TtsPhoneticOverride&) const = default;
};

}  // namespace vokaline
