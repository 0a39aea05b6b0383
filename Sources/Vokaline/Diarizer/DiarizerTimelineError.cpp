/*
 * Builds the exception raised when a prediction array's length is not a whole number of frames.
 * The private constructor stores the kind, the count and the slot count and derives the message
 * from them, so the two static factories are the only way to create one. For example, 10 finalized
 * values with 4 slots read "The number of finalized predictions (10) isn't a multiple of the
 * speaker count (4)."
 */
#include "Vokaline/Diarizer/DiarizerTimelineError.h"

#include <string>

namespace vokaline {

namespace {

std::string description(const char* which, int64_t count, int64_t numSpeakers) {
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
           ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace

// Only the finalized kind picks "finalized"; any other kind is worded "tentative".
DiarizerTimelineError::DiarizerTimelineError(Kind kind, int64_t count, int64_t numSpeakers)
    : std::runtime_error(
          description(kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative", count, numSpeakers)),
      kind_(kind),
      count_(count),
      numSpeakers_(numSpeakers) {}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(int64_t count, int64_t numSpeakers) {
    // Brace-initialising the return value reaches the private constructor, which a static member
    // may call.
    return {Kind::misalignedFinalizedPredictions, count, numSpeakers};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(int64_t count, int64_t numSpeakers) {
    return {Kind::misalignedTentativePredictions, count, numSpeakers};
}

}  // namespace vokaline
