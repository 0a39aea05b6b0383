#pragma once

#include <cstdint>

namespace vokaline::TtsFileLimits {

// The largest file that speech synthesis reads whole (vocabularies, lexicons,
// tables): a larger one is refused by its size before a byte is read, so a
// damaged or hostile file cannot make the reader allocate without bound.
inline constexpr std::uintmax_t maximumReadSize = 256ull * 1024 * 1024;

}  // namespace vokaline::TtsFileLimits
