#pragma once

#include "Platform/UUID.h"
#include "Vokaline/Diarizer/DiarizerSegment.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// The speaker of one timeline slot: its finalized and tentative segments and
// an optional name. Shared by reference (std::shared_ptr) and safe to use
// from several threads: every member takes the speaker's own mutex, which is
// always the innermost lock (a timeline takes its own first).
class DiarizerSpeaker {
public:
    struct Snapshot {
        std::optional<std::string> name;
        int64_t index = 0;
        std::vector<DiarizerSegment> finalizedSegments;
        std::vector<DiarizerSegment> tentativeSegments;
    };

    DiarizerSpeaker(platform::UUID id, int64_t index, std::optional<std::string> name = std::nullopt);
    // A new speaker (fresh id) with the snapshot's name, index and lists.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const platform::UUID& id() const { return id_; }
    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    int64_t index() const;
    void setIndex(int64_t index);

    // Copies out and in.
    std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, or "Speaker <index>".
    std::string description() const;
    bool hasSegments() const;
    int64_t segmentCount() const;
    int64_t finalizedSegmentCount() const;
    int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    int64_t numSpeechFrames() const;
    int64_t numFinalizedSpeechFrames() const;
    int64_t numTentativeSpeechFrames() const;

    void rename(std::optional<std::string> name) { setName(std::move(name)); }
    void reassign(int64_t toSlot) { setIndex(toSlot); }
    // Moves the tentative segments, marked finalized, to the end of the finalized list.
    void finalize();
    // Empties both lists; name and index stay.
    void reset();
    // Index and lists from the snapshot, and its name unless keepingName.
    void rollback(const Snapshot& snapshot, bool keepingName);
    Snapshot takeSnapshot() const;
    void clearTentative(bool keepingCapacity);

    // Into that list whatever the segment's flag says.
    void appendTentative(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    // Into the list the segment's isFinalized names.
    void append(DiarizerSegment segment);

    std::optional<DiarizerSegment> popLastTentative();
    std::optional<DiarizerSegment> popLastFinalized();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // From the tentative list, else from the finalized one.
    std::optional<DiarizerSegment> popLast();
    // Removes lastSegment() when the predicate accepts it. The predicate runs
    // with this speaker's mutex held and must not call back into this speaker;
    // an exception it throws passes through with nothing removed.
    std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

    // Identity by id.
    friend bool operator==(const DiarizerSpeaker& a, const DiarizerSpeaker& b) { return a.id_ == b.id_; }

private:
    const platform::UUID id_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

}  // namespace vokaline
