#pragma once

#include "LorvaneCore/Speech/SpeechSpan.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace lorvane {

// A WAV holding only the speech of a recording, each stretch followed by a
// short silence, with the spans that map its times back onto the recording.
// It owns the file until cleanUp().
struct CondensedAudio {
    std::filesystem::path url;
    std::vector<SpeechSpan> spans;  // in recording order, condensedStart increasing
    double originalSeconds = 0;     // source frames ÷ rate
    double condensedSeconds = 0;    // span durations plus the gap after each

    double removedSeconds() const;
    // removedSeconds ÷ originalSeconds; 0 when the original has no length.
    double removedFraction() const;

    // A condensed time on the recording's time line: inside its span, or the
    // span's end for a time in the gap after it; a time before the first span
    // maps to that span's start.
    double originalTime(double condensedTime) const;
    // The mapped start, and the start plus the original length (never negative).
    std::pair<double, double> originalRange(double start, double end) const;

    // Deletes the file; never fails.
    void cleanUp() const;

private:
    const SpeechSpan& spanCovering(double condensedTime) const;
};

}  // namespace lorvane
