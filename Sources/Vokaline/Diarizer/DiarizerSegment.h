#pragma once

#include "Platform/UUID.h"

#include <compare>
#include <cstdint>
#include <string>

namespace vokaline {

// One speech segment of a speaker slot, in frames [startFrame, endFrame).
// The start may be negative when onset pad frames reach before frame 0.
// Ordered by start, end and slot; equal when those three are equal (id,
// flag, activity and frame duration are ignored).
struct DiarizerSegment {
    platform::UUID id;  // drawn anew whenever a segment is created
    int64_t speakerIndex = 0;
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0;
    float activity = 0;  // mean evaluated probability of the segment's speech frames

    DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Frames are the times over the frame duration, rounded to nearest with
    // ties away from zero; throws std::invalid_argument when not finite or
    // beyond int64.
    static DiarizerSegment fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    int64_t length() const { return endFrame - startFrame; }
    float duration() const { return frameDurationSeconds * static_cast<float>(length()); }
    float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap.
    bool overlaps(const DiarizerSegment& other) const {
        return other.endFrame >= startFrame && endFrame >= other.startFrame;
    }
    // Takes in the other segment's frames; the activity becomes the
    // length-weighted mean of both (0 when both are empty).
    void absorb(const DiarizerSegment& other);
    void extendEnd(int64_t toFrame) { endFrame = endFrame > toFrame ? endFrame : toFrame; }
    void extendStart(int64_t toFrame) { startFrame = startFrame < toFrame ? startFrame : toFrame; }

    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend std::strong_ordering operator<=>(const DiarizerSegment& a, const DiarizerSegment& b) {
        if (const auto order = a.startFrame <=> b.startFrame; order != 0) return order;
        if (const auto order = a.endFrame <=> b.endFrame; order != 0) return order;
        return a.speakerIndex <=> b.speakerIndex;
    }
};

}  // namespace vokaline
