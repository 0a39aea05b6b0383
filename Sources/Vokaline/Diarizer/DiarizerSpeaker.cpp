/*
 * Keeps one speaker's name, slot index and two segment lists, finalized and tentative, behind a
 * single mutex that every member locks for its whole body. The helpers in the anonymous namespace
 * take no lock and are called only from members that already hold it. Getters hand out copies, so
 * no caller keeps a reference into a guarded list. finalize moves tentative segments into the
 * finalized list. lastSegment and the pops without an explicit list read the tentative list first.
 * takeSnapshot and rollback copy name, index and both lists out and back in.
 */
#include "Vokaline/Diarizer/DiarizerSpeaker.h"

#include <utility>

namespace vokaline {

namespace {

// Each segment multiplies by its own frame duration, so the sum is in seconds even if frame
// durations differ between segments.
float durationOf(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const auto& segment : segments) total += segment.duration();
    return total;
}

int64_t segmentFrames(const std::vector<DiarizerSegment>& segments) {
    int64_t total = 0;
    for (const auto& segment : segments) total += segment.length();
    return total;
}

// The last element is moved into a local before pop_back destroys it; an empty list gives nullopt
// instead of calling back() on nothing.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    DiarizerSegment last = std::move(segments.back());
    segments.pop_back();
    return last;
}

int64_t countOf(const std::vector<DiarizerSegment>& segments) { return static_cast<int64_t>(segments.size()); }

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(platform::UUID id, int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The id is always fresh, so this speaker never compares equal to the one the snapshot was taken
// from, since operator== compares ids.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::UUID::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void DiarizerSpeaker::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

int64_t DiarizerSpeaker::index() const {
    std::lock_guard lock(mutex_);
    return index_;
}

void DiarizerSpeaker::setIndex(int64_t index) {
    std::lock_guard lock(mutex_);
    index_ = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard lock(mutex_);
    return finalized_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    finalized_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard lock(mutex_);
    return tentative_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard lock(mutex_);
    tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard lock(mutex_);
    // E.g. no name and index 3 gives "Speaker 3".
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard lock(mutex_);
    return !finalized_.empty() || !tentative_.empty();
}

int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard lock(mutex_);
    return countOf(tentative_) + countOf(finalized_);
}

int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard lock(mutex_);
    return countOf(finalized_);
}

int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard lock(mutex_);
    return countOf(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard lock(mutex_);
    // The tentative list is checked first, the same order that popLast() and popLastIf() use.
    if (!tentative_.empty()) return tentative_.back();
    if (!finalized_.empty()) return finalized_.back();
    return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(finalized_) + durationOf(tentative_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard lock(mutex_);
    return durationOf(tentative_);
}

int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return segmentFrames(finalized_) + segmentFrames(tentative_);
}

int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return segmentFrames(finalized_);
}

int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard lock(mutex_);
    return segmentFrames(tentative_);
}

void DiarizerSpeaker::finalize() {
    std::lock_guard lock(mutex_);
    // Marked, so that a later append or transfer puts them back where they belong.
    for (auto& segment : tentative_) {
        segment.isFinalized = true;
        // Appended in their tentative order after the existing finalized segments.
        finalized_.push_back(std::move(segment));
    }
    // The loop leaves moved-from elements behind, so the list must still be cleared.
    tentative_.clear();
}

void DiarizerSpeaker::reset() {
    std::lock_guard lock(mutex_);
    finalized_.clear();
    tentative_.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
    std::lock_guard lock(mutex_);
    index_ = snapshot.index;
    finalized_ = snapshot.finalizedSegments;
    tentative_ = snapshot.tentativeSegments;
    // The id is never touched, whatever keepingName says.
    if (!keepingName) name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    return {name_, index_, finalized_, tentative_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard lock(mutex_);
    if (keepingCapacity) {
        // clear() keeps the allocation; the timeline passes true on every chunk, so the next
        // chunk's segments reuse it.
        tentative_.clear();
    } else {
        // Swapping with an empty vector releases the memory, which clear() would not.
        std::vector<DiarizerSegment>().swap(tentative_);
    }
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    tentative_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    finalized_.push_back(std::move(segment));
}

// The upsertSpeaker transfer relies on this routing to put a moved segment back into the list it
// came from.
void DiarizerSpeaker::append(DiarizerSegment segment) {
    std::lock_guard lock(mutex_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard lock(mutex_);
    return popBack(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard lock(mutex_);
    return popBack(finalized_);
}

// No fallback: an empty chosen list gives nullopt even if the other list has segments.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard lock(mutex_);
    return popBack(fromFinalized ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard lock(mutex_);
    // E.g. tentative empty and finalized [A, B] pops B; once a tentative segment exists, it is
    // popped first.
    return popBack(tentative_.empty() ? finalized_ : tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard lock(mutex_);
    // The same list choice as popLast(), so the predicate judges exactly the segment that would be
    // removed; test and removal share one lock, so no other thread can pop in between.
    auto& list = tentative_.empty() ? finalized_ : tentative_;
    if (list.empty() || !predicate(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace vokaline
