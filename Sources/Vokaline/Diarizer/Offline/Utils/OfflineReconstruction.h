#pragma once

#include "Vokaline/Diarizer/Core/TimedSpeakerSegment.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Vokaline/Diarizer/Offline/Core/SegmentationOutput.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vokaline {

// The last stage of offline diarization: every window's slot weights laid on
// one frame grid over the recording, the speaker count per frame, that many
// clusters per frame, runs of frames as timed segments "S<c + 1>" with a
// quality score, then merging of short gaps, dropping of short segments and,
// in exclusive mode, cutting of overlaps. Pure; nothing is reported.
class OfflineReconstruction {
public:
    explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"));

    // Segments sorted by start (equal starts in cluster order). hardClusters
    // holds per window one cluster index per slot; an index outside 0…K−1
    // (K = max(1, centroids)) means no cluster, a missing window none at all.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids) const;

    // Per speaker the mean of its segments' embeddings (a segment whose
    // embedding length differs from the speaker's first is skipped).
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments);

    // The steps after tracking, exposed so each can be checked on its own.
    static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                          double gapThreshold);
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

private:
    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace vokaline
