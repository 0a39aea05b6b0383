/*
 * Turns per-window slot weights and per-window cluster assignments into timed speaker segments.
 * buildSegments places every window frame on one shared frame grid and sums slot weights there to
 * get a rounded speaker count per grid frame. It then marks that many clusters active per frame,
 * ranked by summed activation. Each cluster's consecutive active frames become one segment scored
 * by mean activation. The list then goes through mergeSegments and sanitize, which drops short
 * segments and, when configured, calls excludeOverlaps. buildSpeakerDatabase separately averages
 * embeddings per speaker id.
 */
#include "Vokaline/Diarizer/Offline/Utils/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace vokaline {

namespace {

// One cluster's open run during tracking: its span so far and the summed per-frame mean activation
// behind its quality score.
struct Accumulator {
    double start;
    double end;
    double scoreSum;
    int64_t frameCount;
};

// Keeps quality scores inside [0, 1] and narrows them to float.
float clampedQuality(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// Stable, so segments with equal starts keep their incoming order, which preserves the cluster
// order set in buildSegments.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}

}  // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids) const {
    const double d = segmentation.frameDuration;
    // No chunks, no frames, or a frame duration that is zero, negative or NaN gives no segments.
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(d > 0)) return {};
    const auto chunks = static_cast<size_t>(segmentation.numChunks);
    // At least one cluster column exists even without centroids, so the G × K arrays are never
    // zero-wide.
    const auto K = std::max<size_t>(1, centroids.size());
    const double window = config_.segmentation.windowDurationSeconds;

    std::vector<double> starts(chunks);
    double recordingEnd = 0;
    for (size_t k = 0; k < chunks; ++k) {
        // A window without a recorded offset is placed at k × window seconds.
        starts[k] =
            k < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[k] : static_cast<double>(k) * window;
        // The recording ends where the latest-ending window ends; e.g. d = 0.5, 10 frames and a
        // last offset of 6.0 give 11.0 s and then G = 22.
        recordingEnd = std::max(recordingEnd, starts[k] + d * static_cast<double>(segmentation.numFrames));
    }
    const double gridFrames = std::ceil(recordingEnd / d);
    if (!std::isfinite(gridFrames)) return {};
    const auto G = static_cast<size_t>(std::max(1.0, gridFrames));

    // Aggregation on the grid: G × K sums and counts.
    std::vector<double> activationSum(G * K, 0.0), activationCount(G * K, 0.0);
    std::vector<double> speakerSum(G, 0.0), coverage(G, 0.0);
    std::vector<double> activation(K);
    std::vector<bool> hasActivation(K);
    for (size_t k = 0; k < chunks && k < segmentation.speakerWeights.size(); ++k) {
        const auto& frames = segmentation.speakerWeights[k];
        // A window without cluster assignments gets -2 for every slot, so its weights still count
        // toward the speaker count but activate no cluster.
        const std::vector<int64_t> noClusters(static_cast<size_t>(std::max<int64_t>(segmentation.numSpeakers, 0)), -2);
        const auto& clusters = k < hardClusters.size() ? hardClusters[k] : noClusters;
        for (size_t f = 0; f < frames.size(); ++f) {
            // Window frame f lands on the grid frame nearest its absolute time; e.g. offset 1.2
            // with d = 0.5 puts frame 0 at 2.4, grid frame 2.
            const double position = std::round((starts[k] + static_cast<double>(f) * d) / d);
            const auto g = static_cast<size_t>(std::clamp(position, 0.0, static_cast<double>(G - 1)));
            std::fill(activation.begin(), activation.end(), 0.0);
            std::fill(hasActivation.begin(), hasActivation.end(), false);
            double total = 0;
            const auto& weights = frames[f];
            for (size_t slot = 0; slot < weights.size(); ++slot) {
                // Every slot's weight counts toward the speaker total, even a slot with no valid
                // cluster.
                total += weights[slot];
                if (slot >= clusters.size()) continue;
                const int64_t c = clusters[slot];
                if (c < 0 || c >= static_cast<int64_t>(K)) continue;
                const auto cluster = static_cast<size_t>(c);
                // When two slots map to the same cluster, the cluster takes the larger weight, not
                // their sum.
                if (!hasActivation[cluster] || weights[slot] > activation[cluster]) activation[cluster] = weights[slot];
                hasActivation[cluster] = true;
            }
            // coverage counts the window frames that landed on grid frame g and is the divisor for
            // the mean speaker total.
            speakerSum[g] += total;
            coverage[g] += 1;
            for (size_t c = 0; c < K; ++c)
                if (hasActivation[c] && activation[c] > 0) {
                    activationSum[g * K + c] += activation[c];
                    activationCount[g * K + c] += 1;
                }
        }
    }

    // Speaker count per grid frame, halves to even.
    const auto maximumCount =
        static_cast<int64_t>(std::min<size_t>(static_cast<size_t>(std::max<int64_t>(segmentation.numSpeakers, 0)), K));
    std::vector<int64_t> speakerCount(G, 0);
    std::map<int64_t, int64_t> histogram;
    for (size_t g = 0; g < G; ++g) {
        // Grid frames no window reached keep a count of 0 and stay out of the histogram.
        if (coverage[g] == 0) continue;
        // nearbyint rounds in the current rounding mode, by default to nearest with halves to
        // even: a mean of 1.5 becomes 2, 0.5 becomes 0, 2.5 becomes 2; the result is capped at the
        // smaller of numSpeakers and K.
        const double rounded = std::nearbyint(speakerSum[g] / coverage[g]);
        speakerCount[g] = static_cast<int64_t>(std::clamp(rounded, 0.0, static_cast<double>(maximumCount)));
        ++histogram[speakerCount[g]];
    }
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [count, frames] : histogram)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
        logger_.debug("Speaker-count histogram " + text);
    }

    // Tracking: accumulators per cluster, walked in cluster order.
    std::vector<TimedSpeakerSegment> produced;
    std::vector<std::optional<Accumulator>> open(K);
    // Id is "S" plus the 1-based cluster, embedding is the centroid as floats (empty when c has no
    // centroid), quality is the mean of per-frame mean activations.
    const auto emit = [&](size_t c, const Accumulator& a, double end) {
        std::vector<float> embedding;
        if (c < centroids.size())
            for (double value : centroids[c]) embedding.push_back(static_cast<float>(value));
        produced.emplace_back("S" + std::to_string(c + 1), std::move(embedding), static_cast<float>(a.start),
                              static_cast<float>(end), clampedQuality(a.scoreSum / static_cast<double>(a.frameCount)));
    };
    std::vector<size_t> order(K);
    std::vector<bool> active(K);
    for (size_t g = 0; g < G; ++g) {
        const double t = static_cast<double>(g) * d;
        std::fill(active.begin(), active.end(), false);
        if (speakerCount[g] > 0) {
            std::iota(order.begin(), order.end(), size_t{0});
            const double* sums = activationSum.data() + g * K;
            // Clusters are ranked by summed activation at this frame; the stable sort gives ties
            // to the lower cluster index.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums[a] > sums[b]; });
            // A cluster can be picked with zero activation when the count exceeds the clusters
            // that have any; such frames add 0 to its quality.
            const auto picks = std::min(static_cast<size_t>(speakerCount[g]), K);
            for (size_t i = 0; i < picks; ++i) active[order[i]] = true;
        }
        for (size_t c = 0; c < K; ++c) {
            if (active[c] || !open[c]) continue;
            // A run ends at t, the start of its first inactive frame; e.g. with d = 0.5, active on
            // frames 2–4, it is emitted at frame 5 as [1.0, 2.5].
            if (open[c]->start < t) emit(c, *open[c], t);
            open[c].reset();
        }
        for (size_t c = 0; c < K; ++c) {
            if (!active[c]) continue;
            const double count = activationCount[g * K + c];
            const double mean = count > 0 ? activationSum[g * K + c] / count : 0.0;
            if (open[c]) {
                open[c]->end = t + d;
                open[c]->scoreSum += mean;
                open[c]->frameCount += 1;
            } else {
                open[c] = Accumulator{t, t + d, mean, 1};
            }
        }
    }
    // Runs still open after the last frame close at their last frame's end.
    for (size_t c = 0; c < K; ++c)
        if (open[c] && open[c]->start < open[c]->end) emit(c, *open[c], open[c]->end);

    // Equal starts in cluster order: sort by (start, cluster) once; later sorts are stable.
    std::vector<size_t> clusterOf(produced.size());
    // The cluster is read back from the id text, since segments do not carry it.
    for (size_t i = 0; i < produced.size(); ++i) clusterOf[i] = std::stoul(produced[i].speakerId.substr(1));
    std::vector<size_t> byStart(produced.size());
    std::iota(byStart.begin(), byStart.end(), size_t{0});
    // Emission follows closing time, not start, so this sort restores start order and breaks ties
    // by cluster number, compared numerically.
    std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) {
        if (produced[a].startTimeSeconds != produced[b].startTimeSeconds)
            return produced[a].startTimeSeconds < produced[b].startTimeSeconds;
        return clusterOf[a] < clusterOf[b];
    });
    std::vector<TimedSpeakerSegment> ordered;
    ordered.reserve(produced.size());
    for (size_t i : byStart) ordered.push_back(std::move(produced[i]));

    const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(ordered), gap));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
    if (segments.empty()) return {};
    // Only a run's successor in start order can join it, so another speaker's segment starting in
    // between ends the run.
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (size_t i = 1; i < segments.size(); ++i) {
        const TimedSpeakerSegment& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        // A NaN gap fails the <= test and so never merges.
        if (next.speakerId != current.speakerId || !(gap <= gapThreshold)) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const float d1 = current.endTimeSeconds - current.startTimeSeconds;
        const float d2 = next.endTimeSeconds - next.startTimeSeconds;
        const double total = static_cast<double>(d1) + static_cast<double>(d2);
        // E.g. [0, 2] at 0.8 and [2.3, 3] at 0.5 with threshold 0.5 become [0, 3] at (2×0.8 +
        // 0.7×0.5) / 2.7 ≈ 0.72; zero total duration uses the plain average.
        const double quality =
            total > 0
                ? (static_cast<double>(d1) * current.qualityScore + static_cast<double>(d2) * next.qualityScore) / total
                : (static_cast<double>(current.qualityScore) + next.qualityScore) * 0.5;
        // The merged segment keeps the first segment's embedding and start; the end takes the
        // later of the two, since next may lie inside current.
        current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                      std::max(current.endTimeSeconds, next.endTimeSeconds), clampedQuality(quality));
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments)
        if (segment.durationSeconds() >= minimum) kept.push_back(std::move(segment));
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    const auto minimumPiece = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        // kept.back() always ends latest among kept segments, since each kept piece starts at or
        // after the previous end, so trimming against it alone removes every overlap.
        const float t =
            kept.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, kept.back().endTimeSeconds);
        // A fully covered segment, or one whose remaining piece is shorter than the embedding
        // minimum, is dropped.
        if (segment.endTimeSeconds <= t || segment.endTimeSeconds - t < minimumPiece) continue;
        const float uncut = segment.endTimeSeconds - segment.startTimeSeconds;
        // Quality shrinks with the share kept; e.g. after kept [0, 4], a segment [3, 6] at 0.9
        // becomes [4, 6] at 0.6.
        const double share = uncut > 0 ? static_cast<double>(segment.endTimeSeconds - t) / uncut : 1.0;
        kept.emplace_back(segment.speakerId, segment.embedding, t, segment.endTimeSeconds,
                          clampedQuality(share * segment.qualityScore));
    }
    return kept;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int64_t> counts;
    for (const auto& segment : segments) {
        auto found = sums.find(segment.speakerId);
        if (found == sums.end()) {
            // A speaker's first segment fixes the embedding length; later segments of another
            // length neither add nor count.
            sums.emplace(segment.speakerId, segment.embedding);
            counts[segment.speakerId] = 1;
            continue;
        }
        if (found->second.size() != segment.embedding.size()) continue;
        for (size_t i = 0; i < segment.embedding.size(); ++i) found->second[i] += segment.embedding[i];
        ++counts[segment.speakerId];
    }
    for (auto& [speaker, sum] : sums) {
        // Divides by the number of embeddings actually summed.
        const float scale = 1.0f / static_cast<float>(counts[speaker]);
        for (float& value : sum) value *= scale;
    }
    return sums;
}

}  // namespace vokaline
