// Saving and restoring a timeline's whole content, and replacing it by
// segments built from complete prediction arrays (enrolment and offline runs).
#include "Vokaline/Diarizer/DiarizerTimeline.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace vokaline {

// The slot count is checked before restoreUnlocked, so a snapshot with a different number of slots
// throws before any state is copied. Speakers are rebuilt from the snapshot only when
// storeSegments is on; otherwise the snapshot's speakers are ignored.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    requireMatchingSnapshot(snapshot);
    restoreUnlocked(snapshot);
    if (!config_.storeSegments) return;
    for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

// Builds a fresh timeline from complete arrays. keepingSpeakers is false because there are no
// earlier speakers to keep.
DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

// Treats every value as finalized, with an empty tentative array.
DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

// The snapshot holds only the finalized values still stored, from finalizedStart_ on.
// numFinalizedFrames records the cursor, which can exceed the stored frame count once older frames
// have been trimmed.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions.assign(finalizedStore_.begin() + static_cast<std::ptrdiff_t>(finalizedStart_),
                                         finalizedStore_.end());
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

// Speakers found in the snapshot roll back to their saved state. Speakers missing from it are
// erased unless keepingSpeakers is set. Snapshot speakers that the timeline no longer holds are
// not recreated here.
void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    requireMatchingSnapshot(snapshot);
    restoreUnlocked(snapshot);
    for (auto entry = speakers_.begin(); entry != speakers_.end();) {
        const auto saved = snapshot.speakers.find(entry->first);
        if (saved != snapshot.speakers.end()) {
            entry->second->rollback(saved->second, keepingSpeakers);
            ++entry;
        } else if (!keepingSpeakers) {
            entry = speakers_.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Only the number of per-slot scratch states is compared with config_.numSpeakers; nothing else in
// the snapshot is checked.
void DiarizerTimeline::requireMatchingSnapshot(const Snapshot& snapshot) const {
    if (snapshot.scratches.size() != static_cast<size_t>(config_.numSpeakers)) {
        throw std::invalid_argument("the snapshot holds " + std::to_string(snapshot.scratches.size()) +
                                    " speaker slots, the timeline " + std::to_string(config_.numSpeakers));
    }
}

// finalizedStart_ returns to 0 because the snapshot's finalized array already starts at the first
// retained value.
void DiarizerTimeline::restoreUnlocked(const Snapshot& snapshot) {
    finalizedStore_ = snapshot.finalizedPredictions;
    finalizedStart_ = 0;
    tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard lock(mutex_);
    return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                           isComplete);
}

// The counts are checked before resetUnlocked runs, so the check sees the timeline's old state
// still intact.
DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                         bool isComplete) {
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    resetUnlocked(keepingSpeakers);
    const int64_t numSpeakers = config_.numSpeakers;
    // Integer division: frames are the number of values divided by the slot count, e.g. 800 values
    // over 4 slots are 200 frames.
    const auto finalizedFrames = static_cast<int64_t>(finalizedPredictions.size()) / numSpeakers;
    const auto tentativeFrames = static_cast<int64_t>(tentativePredictions.size()) / numSpeakers;
    DiarizerChunkResult chunk(0, std::move(finalizedPredictions), finalizedFrames, std::move(tentativePredictions),
                              tentativeFrames);
    // Both arrays were moved into chunk, so they are copied back from it, because chunk is also
    // returned in the update.
    finalizedStore_ = chunk.finalizedPredictions;
    tentativePredictions_ = chunk.tentativePredictions;

    Segments finalizedSegments;
    Segments tentativeSegments;
    // The finalized pass carries its per-slot state forward. It numbers frames from
    // finalizedCursorFrame_, which starts here from the reset state.
    updateSegments(chunk.finalizedPredictions, true, false, finalizedSegments, tentativeSegments);
    // The cursor advances before the tentative pass, so tentative frames are numbered after the
    // finalized ones: with 100 finalized frames, the first tentative value belongs to frame 100.
    finalizedCursorFrame_ = finalizedFrames;
    updateSegments(chunk.tentativePredictions, false, true, finalizedSegments, tentativeSegments);
    // A complete input finalizes the remaining state. Otherwise trimPredictions applies the
    // storage limit.
    if (isComplete) {
        finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return {std::move(finalizedSegments), std::move(tentativeSegments), std::move(chunk)};
}

}  // namespace vokaline
