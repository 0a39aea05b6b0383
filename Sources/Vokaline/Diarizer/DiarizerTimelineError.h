#pragma once

#include <cstdint>
#include <stdexcept>

namespace vokaline {

// A prediction array handed to a timeline that does not hold whole frames.
class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Kind {
        misalignedFinalizedPredictions,
        misalignedTentativePredictions,
    };

    // "The number of finalized predictions (<count>) isn't a multiple of the speaker count (<numSpeakers>)."
    static DiarizerTimelineError misalignedFinalizedPredictions(int64_t count, int64_t numSpeakers);
    // The same with "tentative".
    static DiarizerTimelineError misalignedTentativePredictions(int64_t count, int64_t numSpeakers);

    Kind kind() const { return kind_; }
    int64_t count() const { return count_; }
    int64_t numSpeakers() const { return numSpeakers_; }

    friend bool operator==(const DiarizerTimelineError& a, const DiarizerTimelineError& b) {
        return a.kind_ == b.kind_ && a.count_ == b.count_ && a.numSpeakers_ == b.numSpeakers_;
    }

private:
    DiarizerTimelineError(Kind kind, int64_t count, int64_t numSpeakers);

    Kind kind_;
    int64_t count_;
    int64_t numSpeakers_;
};

}  // namespace vokaline
