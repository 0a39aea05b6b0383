/*
 * Makes segments from frame bounds or from times in seconds, and merges one segment into another.
 * fromTimes converts both times through framesFromSeconds, so a bad time throws before any segment
 * exists; absorb widens the range and blends activity by length.
 */
#include "Vokaline/Diarizer/DiarizerSegment.h"

#include "Vokaline/Diarizer/DiarizerFrames.h"

#include <algorithm>

namespace vokaline {

DiarizerSegment::DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : id(platform::UUID::random()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

DiarizerSegment DiarizerSegment::fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return {speakerIndex,
            framesFromSeconds(startTime, frameDurationSeconds, "startTime"),
            framesFromSeconds(endTime, frameDurationSeconds, "endTime"),
            finalized,
            frameDurationSeconds,
            activity};
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
    // Both lengths are read before the range changes below, because length() uses startFrame and
    // endFrame.
    const float ownLength = static_cast<float>(length());
    const float otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    // E.g. 10 frames at 0.8 absorbing 30 frames at 0.4 gives (8 + 12) / 40 = 0.5; a summed length
    // that is not positive gives 0 instead of a division by zero.
    activity = total > 0 ? (activity * ownLength + other.activity * otherLength) / total : 0.0f;
    // The result is the hull of both, so a gap between two separate segments becomes part of this
    // one.
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

}  // namespace vokaline
