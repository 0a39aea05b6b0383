#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vokaline {

// A recognizer's vocabulary: token id → text piece. Word-initial pieces begin
// with "▁".
using Vocabulary = std::unordered_map<int64_t, std::string>;

}  // namespace vokaline
