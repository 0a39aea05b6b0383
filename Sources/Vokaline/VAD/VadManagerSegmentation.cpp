// Speech segmentation over a whole signal, on the detector's chunk results.
#include "Vokaline/VAD/Detail/SpeechSampleRanges.h"
#include "Vokaline/VAD/VadManager.h"

#include <algorithm>

namespace vokaline {

// Segments come from the detector's own chunk results, with the signal's full sample count as the
// total.
std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    const auto results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    // Checked before anything else, so a zero or negative total gives no segments whatever the
    // results hold.
    if (results.empty() || totalSamples < 1) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);

    // The threshold comes from the segmentation config, which is handed the detector's default
    // threshold.
    const float threshold = config.positiveThreshold(config_.defaultThreshold);
    std::vector<VadSegment> segments;
    for (const auto& range : vad_detail::detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        // Each range is clamped into [0, total] with its end not before its start, then turned
        // into seconds: samples 8192 to 20000 become 0.512 s to 1.25 s.
        const int64_t start = std::clamp<int64_t>(range.start, 0, totalSamples);
        const int64_t end = std::clamp<int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto count = static_cast<int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    // From the segments' seconds, as a caller holding only them would cut.
    for (const auto& segment : segmentSpeech(samples, config)) {
        // Seconds go back to sample positions and are clamped again, so every piece lies inside
        // the signal and never has a negative length.
        const int64_t start = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
        const int64_t end = std::clamp<int64_t>(segment.endSample(sampleRate), start, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

}  // namespace vokaline
