#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vokaline {

// One labelled stretch of speech; start ≥ end holds no speech, though its
// label still counts as a speaker.
struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;  // seconds
    double end = 0;

    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0;             // (confusion + false alarm + miss) ÷ reference speech; 0 without reference speech
    double confusion = 0;       // seconds of scored reference speech given to the wrong speaker
    double falseAlarm = 0;      // seconds of hypothesis speech beyond the reference
    double miss = 0;            // seconds of reference speech beyond the hypothesis
    double totalRefSpeech = 0;  // seconds, once per active reference speaker and scored frame
    std::unordered_map<std::string, std::string> mapping;  // hypothesis label → reference label

    friend bool operator==(const DERResult&, const DERResult&) = default;
};

// The frame-based diarization error rate of a hypothesis against a reference.
// Hypothesis speakers are mapped one to one onto reference speakers by the
// assignment of largest total overlap; frames within half the collar of a
// reference boundary are not scored. Pure functions, any thread.
namespace DiarizationDER {

// Throws std::invalid_argument, naming the argument and its value, for a
// frame step that is not finite and above 0, a collar that is not finite and
// at least 0, a segment time that is not finite, or an extent of 2^63 frames
// or more.
DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar);

// For each of `numFrames` frames, whether it is scored: every frame, less the
// collar around each boundary of a reference segment that holds speech.
std::vector<bool> collarMask(const std::vector<DERSpeakerSegment>& ref, size_t numFrames, double frameStep,
                             double collar);

}  // namespace DiarizationDER

}  // namespace vokaline

template <>
struct std::hash<vokaline::DERSpeakerSegment> {
    size_t operator()(const vokaline::DERSpeakerSegment& segment) const noexcept {
        size_t value = std::hash<std::string>{}(segment.speaker);
        for (double time : {segment.start, segment.end}) value = value * 1000003 ^ std::hash<double>{}(time);
        return value;
    }
};
