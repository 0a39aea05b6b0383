#pragma once

#include "Platform/Concurrency/TimerQueue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace vokaline {

// Why text was committed.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind = Kind::manualCommit;
    std::string character;  // the mark, for punctuation

    static CommitReason punctuation(std::string character) { return {Kind::punctuation, std::move(character)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    friend bool operator==(const CommitReason&, const CommitReason&) = default;
};

// The layer's texts after one of its operations.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;  // committed followed directly by ghost
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

// A debounce timeout the layer cannot wait for.
class PunctuationCommitLayerError : public std::invalid_argument {
public:
    enum class Kind { invalidDebounceTimeout };

    // "debounceTimeout must be finite, not negative and below 2^64 nanoseconds, got <value>"
    static PunctuationCommitLayerError invalidDebounceTimeout(double value);

    Kind kind() const noexcept { return kind_; }

private:
    PunctuationCommitLayerError(Kind kind, const std::string& message) : std::invalid_argument(message), kind_(kind) {}

    Kind kind_;
};

// Splits a streaming recognizer's running text into committed text, which only
// grows, and ghost text, the tail the next partial result may still change.
// Text is committed up to the last punctuation mark of a partial result, after
// a quiet debounce time (when asked to), at an end of utterance or on request.
//
// Made shared (create()) so that its timer can hold it weakly. The timer is a
// call on the process's shared timer queue, whose thread makes the timed
// commit. One mutex serialises the operations and the timer's commit; the
// update callback runs under it, before the operation returns, and must not
// call into the same layer.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are user-perceived characters, compared in NFC. Throws
    // PunctuationCommitLayerError for a timeout that is not a finite,
    // non-negative number of seconds below 2^64 nanoseconds.
    static std::shared_ptr<PunctuationCommitLayer> create(double debounceTimeout,
                                                          const std::set<std::string>& punctuationMarks,
                                                          bool commitOnTimeout);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // Commits up to and including the last mark, with the white space after it
    // (one space when there is none); the rest becomes the ghost text. Without
    // a mark the whole text is the ghost text and the debounce timer starts.
    CommitLayerUpdate processPartialText(const std::string& text);
    // Commits the ghost text (one space before it when the committed text does
    // not end in white space).
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    // Empties both texts; the update goes to the callback only.
    void reset();
    void setUpdateCallback(UpdateCallback callback);

private:
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> normalizedMarks, bool commitOnTimeout);

    CommitLayerUpdate commitGhostLocked(CommitReason reason);
    CommitLayerUpdate publishLocked(std::optional<CommitReason> reason);
    void invalidateDebounceLocked();
    void startDebounceTimerLocked();

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;  // in NFC
    const bool commitOnTimeout_;

    std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::optional<platform::TimerQueue::Ticket> debounceTimer_;
    uint64_t debounceGeneration_ = 0;  // wraps
    UpdateCallback updateCallback_;
};

}  // namespace vokaline
