#pragma once

#include <cstdint>
#include <string_view>

namespace vokaline {

// Seconds as a whole number of frames: the quotient rounded to nearest, ties
// away from zero, in single precision. Throws std::invalid_argument naming
// `field` when the quotient is not finite or does not fit an int64.
int64_t framesFromSeconds(float seconds, float frameDurationSeconds, std::string_view field);

}  // namespace vokaline
