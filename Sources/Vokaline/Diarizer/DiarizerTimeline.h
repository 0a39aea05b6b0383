#pragma once

#include "Vokaline/Diarizer/DiarizerChunkResult.h"
#include "Vokaline/Diarizer/DiarizerSegment.h"
#include "Vokaline/Diarizer/DiarizerSpeaker.h"
#include "Vokaline/Diarizer/DiarizerTimelineConfig.h"
#include "Vokaline/Diarizer/DiarizerTimelineUpdate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// The result object of the streaming diarizers. Chunk after chunk it takes
// one probability per speaker slot per frame, split into finalized frames and
// tentative look-ahead frames that the next chunk replaces; it keeps a bounded
// window of the finalized probabilities and the current tentative ones, turns
// them into speech segments per slot (onset and offset hysteresis, pad frames,
// minimum run and gap lengths) and keeps one DiarizerSpeaker per occupied slot.
//
// Shared by reference (std::shared_ptr) and read from other threads while a
// diarizer writes to it: every member except config() and speakerCapacity()
// holds the timeline's mutex for its whole body, and takes one speaker's
// mutex at a time inside it; never the other way round.
//
// Bad input: prediction arrays that do not hold whole frames throw
// DiarizerTimelineError before anything changes. An invalid configuration, a
// negative finalized frame count and a snapshot of a timeline with another
// slot count throw std::invalid_argument before anything changes. Lookups
// outside the stored data give NaN; refused slot operations give nullptr.
class DiarizerTimeline {
public:
    using SpeakerMap = std::map<int64_t, std::shared_ptr<DiarizerSpeaker>>;

    // Per-slot segment-building state: silent, in a run (speaking) or with a
    // closed segment that a run starting soon enough may still extend.
    struct SegmentScratch {
        static constexpr int64_t noFrame = std::numeric_limits<int64_t>::min();
        bool speaking = false;
        bool hasSegment = false;
        int64_t startFrame = noFrame;  // start of the segment under construction, pads included
        int64_t endFrame = noFrame;    // end of the pending segment, pads included
        float activitySum = 0;         // over the speech frames merged into the segment
        int64_t activeFrameCount = 0;
        int64_t unmergedStartFrame = noFrame;  // padded start of the current run
        float unmergedActivitySum = 0;         // over the current run's speech frames
        int64_t unmergedActiveFrameCount = 0;
    };

    // Which speakers a reset keeps. The resets take a flag or a predicate instead.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // A copy of a timeline's content, in memory only; no configuration and no
    // speaker ids.
    struct Snapshot {
        std::map<int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;  // the stored window
        std::vector<float> tentativePredictions;
        int64_t numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // The snapshot's content under the given configuration; speakers come
    // back (with fresh ids) only when the configuration stores segments.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // Filled as rebuild() does without keeping speakers.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    // The same with every prediction finalized.
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }
    int64_t speakerCapacity() const { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    int64_t numFinalizedFrames() const;
    int64_t numTentativeFrames() const;
    int64_t numFrames() const;
    // A copy of the map; the speakers themselves are shared.
    SpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // Adds a chunk whose finalized frames start at the current cursor.
    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    // Places the chunk's finalized frames at the cursor and advances it by
    // the chunk's finalizedFrameCount; the chunk's own startFrame is only
    // passed back in the update.
    DiarizerTimelineUpdate addChunk(DiarizerChunkResult chunk);
    // Ends a stream: the tentative predictions and every speaker's tentative
    // segments become finalized. No segment building runs.
    void finalize();
    // Empties the content; with keepingSpeakers every speaker stays with empty
    // lists, else every speaker is removed.
    void reset(bool keepingSpeakers);
    // Empties the content and keeps, with empty lists, the speakers the
    // predicate accepts. The predicate runs with the timeline's mutex held: it
    // may read the speaker but must not call into this timeline.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
    // Replaces the content by segments built from the two arrays as one chunk
    // from frame 0; with isComplete, then finalizes.
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   bool keepingSpeakers, bool isComplete);
    // Back to the snapshot's content. Speakers in slots the snapshot knows
    // keep their objects and take its lists (and its name unless
    // keepingSpeakers); the others are removed unless keepingSpeakers.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Names the speaker of a slot (the lowest free one when no index is
    // given), creating it when the slot is empty. nullptr when segments are
    // not stored, no slot is free, or the index is outside the slots.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name, std::optional<int64_t> index);
    // Puts the given speaker into a slot (refused as above). With transfer,
    // the slot's open run and its current segment move to the new speaker;
    // without, the slot's run and pending segment are forgotten.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<int64_t> index, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(int64_t index, bool clearCurrentSegment);

    // The stored finalized probability of a slot at an absolute frame, NaN
    // when not stored (trimmed, not finalized yet, or out of range).
    float probability(int64_t speaker, int64_t frame) const;
    // The tentative probability of a slot at an absolute frame, or NaN.
    float tentativeProbability(int64_t speaker, int64_t frame) const;

private:
    using Segments = std::vector<DiarizerSegment>;

    DiarizerTimelineUpdate addChunkUnlocked(DiarizerChunkResult chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void clearContentUnlocked();
    DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    void restoreUnlocked(const Snapshot& snapshot);
    void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                        Segments& emittingFinalizedTo, Segments& emittingTentativeTo);
    void emitSegment(int64_t slot, const SegmentScratch& scratch, bool finalized, Segments& emittingFinalizedTo,
                     Segments& emittingTentativeTo);
    void appendFinalizedPredictions(const std::vector<float>& values);
    void trimPredictions();
    void verifyPredictionCounts(size_t finalized, size_t tentative) const;
    void requireMatchingSnapshot(const Snapshot& snapshot) const;
    std::optional<int64_t> chooseSlot(std::optional<int64_t> index) const;
    size_t storedFinalizedCount() const { return finalizedStore_.size() - finalizedStart_; }

    const DiarizerTimelineConfig config_;
    mutable std::mutex mutex_;
    SpeakerMap speakers_;
    // The stored finalized predictions are finalizedStore_[finalizedStart_...]:
    // trimming moves the start and the dead front is dropped once it is half
    // the buffer, so a bounded window costs O(1) per value.
    std::vector<float> finalizedStore_;
    size_t finalizedStart_ = 0;
    std::vector<float> tentativePredictions_;
    int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace vokaline
