#pragma once

namespace lorvane {

// One stretch of speech as it sits in the recording and in the condensed file.
struct SpeechSpan {
    double originalStart = 0;   // seconds in the recording
    double condensedStart = 0;  // seconds in the condensed file
    double duration = 0;        // seconds actually copied

    double originalEnd() const { return originalStart + duration; }
    double condensedEnd() const { return condensedStart + duration; }

    friend bool operator==(const SpeechSpan&, const SpeechSpan&) = default;
};

}  // namespace lorvane
