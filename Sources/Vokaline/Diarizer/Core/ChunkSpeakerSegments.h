#pragma once

#include "Vokaline/Diarizer/Core/TimedSpeakerSegment.h"
#include "Vokaline/Diarizer/Segmentation/SegmentationProcessor.h"

#include <string>
#include <vector>

namespace vokaline {

// The segmentation model's frame grid at 16 kHz, in seconds: one frame every
// 270 samples, each covering 991 samples.
inline constexpr double segmentationFrameStep = 0.016875;
inline constexpr double segmentationFrameDuration = 0.0619375;

// The time grid of one chunk's frames: frame f begins at start + f × step.
struct SlidingWindow {
    double start = 0;
    double duration = segmentationFrameDuration;
    double step = segmentationFrameStep;
};

// Seconds one chunk spent in each stage.
struct ChunkTimings {
    double segmentation = 0;
    double embeddingExtraction = 0;
    double speakerClustering = 0;
};

// Per local speaker, its activity in the frames where fewer than two speakers
// are active, and 0 where two or more overlap.
std::vector<std::vector<float>> speakerMasks(const BinarizedSegments& binarizedSegments);

// Per local speaker, the sum of its activity over the frames.
std::vector<float> calculateSpeakerActivities(const BinarizedSegments& binarizedSegments);

// The chunk's timed segments, sorted by start (stably, so equal starts keep
// speaker order). A speaker whose activity reaches minActiveFramesCount has
// its frames walked: a run opens where its value rises above 0.3 (0.15 while
// another speaker is above 0.3), closes where it falls back (NaN changes
// nothing) or at the last frame. A run becomes a segment when the speaker has
// an identifier and an embedding and it lasts at least minSpeechDuration; its
// quality is activity ÷ run frames × min(‖embedding‖ ÷ 10, 1).
std::vector<TimedSpeakerSegment> createTimedSegments(const BinarizedSegments& binarizedSegments,
                                                     const SlidingWindow& slidingWindow,
                                                     const std::vector<std::vector<float>>& embeddings,
                                                     const std::vector<std::string>& speakerIds,
                                                     const std::vector<float>& speakerActivities,
                                                     float minActiveFramesCount, float minSpeechDuration);

}  // namespace vokaline
