/*
 * Turns one chunk's binarized segmentation into per-speaker masks, activity totals and timed
 * segments. Only the first element of BinarizedSegments is read, as a grid of frames by local
 * speakers. A frame shorter than speakerCount reads the missing speakers as 0. speakerMasks feeds
 * embedding extraction, calculateSpeakerActivities decides which speakers get assigned, and
 * createTimedSegments combines both with the assigned ids.
 */
#include "Vokaline/Diarizer/Core/ChunkSpeakerSegments.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vokaline {

namespace {

// Mask and activity vectors always have this many entries, whatever width a frame row has.
constexpr auto speakers = static_cast<size_t>(SegmentationProcessor::speakerCount);

// Returns a static empty grid, so empty input yields zero frames while the result can still be a
// reference.
const std::vector<std::vector<float>>& frames(const BinarizedSegments& binarizedSegments) {
    static const std::vector<std::vector<float>> none;
    return binarizedSegments.empty() ? none : binarizedSegments.front();
}

float valueAt(const std::vector<float>& frame, size_t speaker) {
    return speaker < frame.size() ? frame[speaker] : 0.0f;
}

float norm(const std::vector<float>& values) {
    return std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0f));
}

}  // namespace

// A frame whose values sum to 2 or more stays 0 for every speaker: {1, 1, 0} is zeroed, while {1,
// 0, 0} keeps speaker 0's value. Written as !(active < 2), so a NaN sum also zeroes the frame.
std::vector<std::vector<float>> speakerMasks(const BinarizedSegments& binarizedSegments) {
    const auto& rows = frames(binarizedSegments);
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(rows.size(), 0.0f));
    for (size_t f = 0; f < rows.size(); ++f) {
        const float active = std::accumulate(rows[f].begin(), rows[f].end(), 0.0f);
        if (!(active < 2.0f)) continue;
        for (size_t s = 0; s < speakers; ++s) masks[s][f] = valueAt(rows[f], s);
    }
    return masks;
}

std::vector<float> calculateSpeakerActivities(const BinarizedSegments& binarizedSegments) {
    std::vector<float> activities(speakers, 0.0f);
    for (const auto& frame : frames(binarizedSegments))
        for (size_t s = 0; s < speakers; ++s) activities[s] += valueAt(frame, s);
    return activities;
}

std::vector<TimedSpeakerSegment> createTimedSegments(const BinarizedSegments& binarizedSegments,
                                                     const SlidingWindow& slidingWindow,
                                                     const std::vector<std::vector<float>>& embeddings,
                                                     const std::vector<std::string>& speakerIds,
                                                     const std::vector<float>& speakerActivities,
                                                     float minActiveFramesCount, float minSpeechDuration) {
    const auto& rows = frames(binarizedSegments);
    std::vector<TimedSpeakerSegment> segments;
    // The length of speakerActivities, not speakerCount, decides which speakers are examined.
    for (size_t s = 0; s < speakerActivities.size(); ++s) {
        const float activity = speakerActivities[s];
        if (!(activity >= minActiveFramesCount)) continue;
        // An unidentified speaker still walks its frames, but addSegment drops every run it
        // produces.
        const bool identified = s < speakerIds.size() && !speakerIds[s].empty() && s < embeddings.size();
        const auto addSegment = [&](size_t first, size_t end) {
            if (!identified) return;
            const double start = slidingWindow.start + static_cast<double>(first) * slidingWindow.step;
            const double finish = slidingWindow.start + static_cast<double>(end) * slidingWindow.step;
            if (finish - start < static_cast<double>(minSpeechDuration)) return;
            // Activity 40 over a 20-frame run with embedding norm 5 gives 40 / 20 × min(0.5, 1) =
            // 1.
            const float quality =
                activity / static_cast<float>(end - first) * std::min(norm(embeddings[s]) / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[s], embeddings[s], static_cast<float>(start), static_cast<float>(finish),
                                  quality);
        };
        bool open = false;
        size_t openedAt = 0;
        for (size_t f = 0; f < rows.size(); ++f) {
            const float value = valueAt(rows[f], s);
            // A NaN frame is skipped without changing whether a run is open.
            if (std::isnan(value)) continue;
            bool overlapped = false;
            // Any other speaker above 0.3 in this frame lowers this speaker's threshold to 0.15.
            for (size_t other = 0; other < rows[f].size(); ++other)
                overlapped = overlapped || (other != s && rows[f][other] > 0.3f);
            const float threshold = overlapped ? 0.15f : 0.3f;
            if (value > threshold && !open) {
                open = true;
                openedAt = f;
            } else if (value <= threshold && open) {
                addSegment(openedAt, f);
                open = false;
            }
        }
        // A run still open after the last frame is closed at rows.size().
        if (open) addSegment(openedAt, rows.size());
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    return segments;
}

}  // namespace vokaline
