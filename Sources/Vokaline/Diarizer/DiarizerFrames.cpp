/*
 * Converts seconds to a whole frame count. It throws with the field name and both inputs when the
 * quotient is NaN, infinite or outside the 64-bit range, as with a zero frame duration.
 */
#include "Vokaline/Diarizer/DiarizerFrames.h"

#include "Platform/Audio/AudioFormat.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vokaline {

int64_t framesFromSeconds(float seconds, float frameDurationSeconds, std::string_view field) {
    const float quotient = seconds / frameDurationSeconds;
    constexpr float int64Bound = 9223372036854775808.0f;  // 2^63, exact in float
    // Written so that NaN fails it.
    if (!(std::isfinite(quotient) && quotient >= -int64Bound && quotient < int64Bound)) {
        throw std::invalid_argument(std::string(field) + " in frames must be finite and fit a 64-bit count, got " +
                                    platform::doubleText(seconds) + " s over " +
                                    platform::doubleText(frameDurationSeconds) + " s frames");
    }
    // Rounds halves away from zero: 0.5 s over 0.08 s frames is 6.25, giving 6. Negative seconds
    // give a negative count.
    return std::llround(quotient);
}

}  // namespace vokaline
