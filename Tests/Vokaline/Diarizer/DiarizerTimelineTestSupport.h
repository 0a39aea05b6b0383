#pragma once

#include "Vokaline/Diarizer/DiarizerTimeline.h"
#include "Vokaline/Diarizer/DiarizerTimelineError.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vokaline::test {

// A validated timeline configuration with the defaults, `numSpeakers` slots
// and 0.08 s frames; `adjust` changes fields before the timeline checks them.
template <class Adjust>
DiarizerTimelineConfig timelineConfig(int64_t numSpeakers, Adjust&& adjust) {
    auto config = DiarizerTimelineConfig::defaultPreset(numSpeakers, 0.08f);
    adjust(config);
    return config;
}

inline DiarizerTimelineConfig timelineConfig(int64_t numSpeakers = 1) {
    return timelineConfig(numSpeakers, [](DiarizerTimelineConfig&) {});
}

inline std::shared_ptr<DiarizerTimeline> makeTimeline(const DiarizerTimelineConfig& config) {
    return std::make_shared<DiarizerTimeline>(config);
}

// A segment as "slot:[start,end)", for comparing lists in one line.
inline std::string frames(const DiarizerSegment& segment) {
    return std::to_string(segment.speakerIndex) + ":[" + std::to_string(segment.startFrame) + "," +
           std::to_string(segment.endFrame) + ")";
}

inline std::vector<std::string> frames(const std::vector<DiarizerSegment>& segments) {
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(frames(segment));
    return texts;
}

// The description of the DiarizerTimelineError or std::invalid_argument that
// `body` throws, or "no error".
template <class Body>
std::string timelineFailure(Body&& body) {
    try {
        body();
    } catch (const DiarizerTimelineError& error) {
        return error.what();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace vokaline::test
