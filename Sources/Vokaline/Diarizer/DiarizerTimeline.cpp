/*
 * Implements the timeline: chunk intake, finalization, resets, slot management and probability
 * lookups. Each public member locks the mutex and calls an ...Unlocked helper, so members can
 * combine helpers under one lock. Predictions are frame-major: slot s of frame f sits at f *
 * numSpeakers + s. Finalized values live in finalizedStore_ from finalizedStart_ on, trimmed to
 * maxStoredFrames. Tentative values are replaced on every chunk. finalizedCursorFrame_ counts
 * every finalized frame ever added, trimmed ones included. It is the absolute frame at which
 * tentative data begins.
 */
#include "Vokaline/Diarizer/DiarizerTimeline.h"

#include "Vokaline/Diarizer/DiarizerTimelineError.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vokaline {

namespace {

// NaN marks a lookup outside the stored data; callers must test with std::isnan, since NaN never
// compares equal to itself.
constexpr float notStored = std::numeric_limits<float>::quiet_NaN();

// Runs validate() inside the initializer list, so an invalid configuration throws before any
// member that depends on it is built.
const DiarizerTimelineConfig& validated(const DiarizerTimelineConfig& config) {
    config.validate();
    return config;
}

}  // namespace

// config_ is declared before scratches_, so it is initialized first and can size one scratch per
// slot here.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validated(config)), scratches_(static_cast<size_t>(config_.numSpeakers)) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard lock(mutex_);
    // Only the live window is copied; the dead front before finalizedStart_ is left out.
    return {finalizedStore_.begin() + static_cast<std::ptrdiff_t>(finalizedStart_), finalizedStore_.end()};
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard lock(mutex_);
    return tentativePredictions_;
}

int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard lock(mutex_);
    return finalizedCursorFrame_;
}

int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}

int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard lock(mutex_);
    // Absolute count: e.g. a cursor of 500 with 40 tentative frames gives 540, even if most
    // finalized frames were trimmed.
    return finalizedCursorFrame_ + static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard lock(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard lock(mutex_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    // config_ is const and needs no lock; the frame count locks inside numFinalizedFrames().
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard lock(mutex_);
    const int64_t numSpeakers = config_.numSpeakers;
    // A misaligned size is rejected in addChunkUnlocked before this count is used, so the division
    // is exact there.
    const auto finalizedFrames = static_cast<int64_t>(finalizedPredictions.size()) / numSpeakers;
    const auto tentativeFrames = static_cast<int64_t>(tentativePredictions.size()) / numSpeakers;
    return addChunkUnlocked({finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                             std::move(tentativePredictions), tentativeFrames});
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(DiarizerChunkResult chunk) {
    std::lock_guard lock(mutex_);
    return addChunkUnlocked(std::move(chunk));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(DiarizerChunkResult chunk) {
    // Both checks come before the first change, so a bad chunk throws with the timeline untouched.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    if (chunk.finalizedFrameCount < 0) {
        throw std::invalid_argument("finalizedFrameCount must be at least 0, got " +
                                    std::to_string(chunk.finalizedFrameCount));
    }
    // A limit of 0 stores nothing. With no limit the store is kept, and trimPredictions() returns
    // at once, so it grows without bound.
    if (config_.maxStoredFrames != 0) appendFinalizedPredictions(chunk.finalizedPredictions);
    // Replaced, not appended: the new chunk's look-ahead supersedes the previous one.
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // The speakers' tentative segments belong to the replaced predictions, so they are dropped
    // too; capacity is kept for the next chunk.
    for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    Segments finalizedSegments;
    Segments tentativeSegments;
    updateSegments(chunk.finalizedPredictions, true, false, finalizedSegments, tentativeSegments);
    // The cursor advances between the two passes. E.g. with cursor 100 and 20 finalized frames,
    // the finalized pass runs at 100 and the tentative pass at 120.
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, finalizedSegments, tentativeSegments);
    return {std::move(finalizedSegments), std::move(tentativeSegments), std::move(chunk)};
}

void DiarizerTimeline::finalize() {
    std::lock_guard lock(mutex_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    // Appended even when the limit is 0; the trim below then drops them all again.
    finalizedStore_.insert(finalizedStore_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
    // Counted before the clear below; afterwards there would be nothing to count.
    finalizedCursorFrame_ += static_cast<int64_t>(tentativePredictions_.size()) / config_.numSpeakers;
    tentativePredictions_.clear();
    for (const auto& [slot, speaker] : speakers_) speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    // clearContentUnlocked also resets every slot's scratch, so no open run survives into the next
    // chunk.
    clearContentUnlocked();
    if (keepingSpeakers) {
        for (const auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate) {
    std::lock_guard lock(mutex_);
    // Every verdict first, so that a predicate that throws leaves the timeline as it was.
    std::vector<int64_t> dropped;
    for (const auto& [slot, speaker] : speakers_) {
        if (!predicate(*speaker)) dropped.push_back(slot);
    }
    clearContentUnlocked();
    // Erased only after every verdict is in and the content cleared; the loop above never erases
    // while iterating the map.
    for (int64_t slot : dropped) speakers_.erase(slot);
    for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

void DiarizerTimeline::clearContentUnlocked() {
    finalizedStore_.clear();
    finalizedStart_ = 0;
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    // One fresh scratch per slot: silent, with no pending segment.
    scratches_.assign(static_cast<size_t>(config_.numSpeakers), SegmentScratch{});
}

// An explicit index must lie in [0, numSpeakers) but may be occupied, which upsert then replaces.
// Without one, the lowest free slot wins: e.g. slots 0 and 1 taken gives 2.
std::optional<int64_t> DiarizerTimeline::chooseSlot(std::optional<int64_t> index) const {
    if (!config_.storeSegments) return std::nullopt;
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<int64_t> index) {
    std::lock_guard lock(mutex_);
    const auto slot = chooseSlot(index);
    if (!slot) return nullptr;
    // operator[] inserts an empty pointer for a new slot, which the else branch fills.
    auto& speaker = speakers_[*slot];
    if (speaker) {
        // An existing speaker keeps its id and lists; only the name changes, and nullopt clears
        // it.
        speaker->setName(std::move(name));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(platform::UUID::random(), *slot, std::move(name));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int64_t> index,
                                                                 bool transferCurrentSegment) {
    std::lock_guard lock(mutex_);
    const auto slot = chooseSlot(index);
    if (!slot || !speaker) return nullptr;
    auto& scratch = scratches_[static_cast<size_t>(*slot)];
    if (transferCurrentSegment) {
        const auto old = speakers_.find(*slot);
        // A segment moves only when the slot is mid-run and already has a speaker.
        if (scratch.speaking && old != speakers_.end()) {
            const int64_t runStart = scratch.startFrame;
            // Accepts only a last segment that starts at or after the run's start. E.g. with
            // runStart 120, a segment starting at 120 moves and one starting at 80 stays.
            auto moved = old->second->popLastIf(
                [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; });
            if (moved) speaker->append(std::move(*moved));
        }
    } else {
        // Without transfer the new speaker starts silent: no open run or pending segment carries
        // over.
        scratch = SegmentScratch{};
    }
    speakers_[*slot] = speaker;
    // Set after the insert, so the speaker's index always matches the slot that holds it.
    speaker->setIndex(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int64_t index, bool clearCurrentSegment) {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    // The range check above keeps this vector index in bounds. The scratch is cleared even when
    // the slot has no speaker.
    if (clearCurrentSegment) scratches_[static_cast<size_t>(index)] = SegmentScratch{};
    const auto found = speakers_.find(index);
    if (found == speakers_.end()) return nullptr;
    // Moved out before the erase, so the caller receives the speaker that was in the slot.
    auto removed = std::move(found->second);
    speakers_.erase(found);
    return removed;
}

float DiarizerTimeline::probability(int64_t speaker, int64_t frame) const {
    std::lock_guard lock(mutex_);
    const int64_t numSpeakers = config_.numSpeakers;
    if (speaker < 0 || frame < 0 || speaker >= numSpeakers || frame >= finalizedCursorFrame_) return notStored;
    // Counted back from the cursor, so that no product can overflow.
    const int64_t framesBack = finalizedCursorFrame_ - frame;
    const int64_t storedFrames = static_cast<int64_t>(storedFinalizedCount()) / numSpeakers;
    if (framesBack > storedFrames) return notStored;
    // E.g. 2 slots, cursor 100, 30 frames stored: frame 95 is 5 back, row 25, index
    // finalizedStart_ + 25 * 2 + speaker. Frame 69 is 31 back, more than is stored, and gave NaN
    // above.
    const auto index = static_cast<int64_t>(finalizedStart_) + (storedFrames - framesBack) * numSpeakers + speaker;
    return finalizedStore_[static_cast<size_t>(index)];
}

float DiarizerTimeline::tentativeProbability(int64_t speaker, int64_t frame) const {
    std::lock_guard lock(mutex_);
    const int64_t numSpeakers = config_.numSpeakers;
    // Tentative frames begin at the cursor, so any frame below it is finalized and not looked up
    // here.
    if (speaker < 0 || frame < 0 || speaker >= numSpeakers || frame < finalizedCursorFrame_) return notStored;
    const int64_t tentativeFrames = static_cast<int64_t>(tentativePredictions_.size()) / numSpeakers;
    const int64_t offset = frame - finalizedCursorFrame_;
    if (offset >= tentativeFrames) return notStored;
    // offset is below tentativeFrames, so the product stays inside the vector.
    return tentativePredictions_[static_cast<size_t>(offset * numSpeakers + speaker)];
}

void DiarizerTimeline::appendFinalizedPredictions(const std::vector<float>& values) {
    finalizedStore_.insert(finalizedStore_.end(), values.begin(), values.end());
    trimPredictions();
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto numSpeakers = static_cast<size_t>(config_.numSpeakers);
    const size_t stored = storedFinalizedCount();
    const auto maxFrames = static_cast<size_t>(*config_.maxStoredFrames);
    // A limit beyond the stored frames keeps everything; checked first so that
    // the product below cannot overflow.
    if (maxFrames <= stored / numSpeakers) finalizedStart_ += stored - maxFrames * numSpeakers;
    // The dead front is erased only once it is at least half the buffer. E.g. a start of 30 in 230
    // values waits, so each erase is paid for by as many values trimmed earlier.
    if (finalizedStart_ * 2 >= finalizedStore_.size()) {
        finalizedStore_.erase(finalizedStore_.begin(),
                              finalizedStore_.begin() + static_cast<std::ptrdiff_t>(finalizedStart_));
        finalizedStart_ = 0;
    }
}

void DiarizerTimeline::verifyPredictionCounts(size_t finalized, size_t tentative) const {
    const auto numSpeakers = static_cast<size_t>(config_.numSpeakers);
    // E.g. 7 values with 2 slots is not a whole number of frames; finalized is checked before
    // tentative.
    if (finalized % numSpeakers != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<int64_t>(finalized),
                                                                    config_.numSpeakers);
    }
    if (tentative % numSpeakers != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<int64_t>(tentative),
                                                                    config_.numSpeakers);
    }
}

}  // namespace vokaline
