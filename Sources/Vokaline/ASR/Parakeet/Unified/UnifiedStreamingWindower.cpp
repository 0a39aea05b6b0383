/*
 * Plans each window from consumedSamples alone and then advances it; once the final window is
 * planned, finalFlushEmitted makes every later call return none.
 */
#include "Vokaline/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"

#include <algorithm>

namespace vokaline {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const int64_t frame = config.frameSamples;
    // For example, with 4 chunk frames, 2 right frames and 160 samples per frame, the first window
    // ends at sample 960 and the next at 1600.
    const int64_t target = consumedSamples == 0 ? (config.chunkFrames + config.rightFrames) * frame
                                                : consumedSamples + config.chunkFrames * frame;
    int64_t end = target;
    bool final = false;
    if (totalSamples >= target) {
        // A window counts as final only when the stream ends exactly at its target.
        final = isFinal && target == totalSamples;
    } else {
        if (!isFinal) return std::nullopt;
        // Once consumed equals a positive total, one final window still runs so the right-context
        // frames get decoded; an empty stream gets none.
        if (consumedSamples > totalSamples || (consumedSamples == totalSamples && totalSamples <= 0))
            return std::nullopt;
        end = totalSamples;
        final = true;
    }
    if (final) finalFlushEmitted = true;
    const int64_t reach = std::max<int64_t>(0, end - config.windowSamples());
    // The start rounds up to a whole frame. For example, with end 250000, windowSamples 240000 and
    // 160 samples per frame, reach is 10000 and start is 10080.
    const int64_t start = (reach + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, final ? 0 : config.rightFrames};
}

}  // namespace vokaline
