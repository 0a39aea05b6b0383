/*
 * Keeps a streaming transcript split into committed and ghost text. Each public operation takes
 * the mutex and first cancels any pending debounce timer, by cancelling its ticket and bumping a
 * generation counter. It then changes the texts and publishes an update to the callback and the
 * caller. The timer starts only when a partial result has no mark. It captures a weak pointer and
 * the generation it was started under, so a timer that fires after a newer operation, or after the
 * layer is gone, does nothing.
 */
#include "Vokaline/ASR/Shared/PunctuationCommitLayer.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/UnicodeText.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vokaline {

namespace {

bool isWhiteSpaceCharacter(std::string_view character) {
    // Decided by the character's first scalar only.
    return platform::isWhitespaceOrNewline(platform::firstScalar(character));
}

// A character's form for comparing with the marks; ASCII is its own.
std::string comparable(std::string_view character) {
    return platform::isASCII(character) ? std::string(character) : platform::normalizedNFC(character);
}

}  // namespace

PunctuationCommitLayerError PunctuationCommitLayerError::invalidDebounceTimeout(double value) {
    return {
        Kind::invalidDebounceTimeout,
        "debounceTimeout must be finite, not negative and below 2^64 nanoseconds, got " + platform::doubleText(value)};
}

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(double debounceTimeout,
                                                                       const std::set<std::string>& punctuationMarks,
                                                                       bool commitOnTimeout) {
    // 2^64 nanoseconds is the first duration the timer's count cannot hold.
    if (!std::isfinite(debounceTimeout) || debounceTimeout < 0 || debounceTimeout * 1e9 >= 18446744073709551616.0)
        throw PunctuationCommitLayerError::invalidDebounceTimeout(debounceTimeout);
    std::set<std::string> marks;
    // Stored in NFC so that a mark in the text, normalised the same way by comparable, matches
    // whether it was written composed or decomposed.
    for (const std::string& mark : punctuationMarks) marks.insert(platform::normalizedNFC(mark));
    // Plain new, since make_shared cannot reach the private constructor.
    return std::shared_ptr<PunctuationCommitLayer>(
        new PunctuationCommitLayer(debounceTimeout, std::move(marks), commitOnTimeout));
}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> normalizedMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(normalizedMarks)),
      commitOnTimeout_(commitOnTimeout) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    // The last owner may be the timer's own call: cancelling never waits for it.
    std::lock_guard lock(mutex_);
    invalidateDebounceLocked();
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    updateCallback_ = std::move(callback);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    std::lock_guard lock(mutex_);
    invalidateDebounceLocked();
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(text);
    // A text repeats few distinct characters: each is normalised once.
    std::unordered_map<std::string_view, bool> isMark;
    // Keys are views into text, so the cache lives only for this call.
    const auto markAt = [&](std::string_view character) {
        const auto [known, added] = isMark.try_emplace(character, false);
        if (added) known->second = punctuationMarks_.contains(comparable(character));
        return known->second;
    };
    // Scans from the end, so the first mark found is the last one. Example: "Hello, world. How"
    // with marks "," and "." commits "Hello, world. " and leaves "How" as the ghost text.
    // "Hi.there" commits "Hi. " and leaves "there".
    for (size_t i = characters.size(); i-- > 0;) {
        if (!markAt(characters[i])) continue;
        size_t k = i + 1;
        while (k < characters.size() && isWhiteSpaceCharacter(characters[k])) ++k;
        // Offsets of the views in the text.
        const size_t afterMark = static_cast<size_t>(characters[i].data() + characters[i].size() - text.data());
        const size_t ghostStart =
            k < characters.size() ? static_cast<size_t>(characters[k].data() - text.data()) : text.size();
        const std::string_view separator = std::string_view(text).substr(afterMark, ghostStart - afterMark);
        // Appends rather than replaces: the partial text up to the mark goes after whatever was
        // committed before.
        committedText_ += text.substr(0, afterMark);
        committedText_ += separator.empty() ? std::string_view(" ") : separator;
        ghostText_ = text.substr(ghostStart);
        return publishLocked(CommitReason::punctuation(std::string(characters[i])));
    }
    ghostText_ = text;
    // Each partial result without a mark restarts the timer, so the timeout counts from the latest
    // one.
    startDebounceTimerLocked();
    return publishLocked(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    std::lock_guard lock(mutex_);
    invalidateDebounceLocked();
    // Publishes with the reason even when there was no ghost text to commit.
    return commitGhostLocked(CommitReason::endOfUtterance());
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    std::lock_guard lock(mutex_);
    invalidateDebounceLocked();
    return commitGhostLocked(CommitReason::manualCommit());
}

void PunctuationCommitLayer::reset() {
    std::lock_guard lock(mutex_);
    invalidateDebounceLocked();
    committedText_.clear();
    ghostText_.clear();
    publishLocked(std::nullopt);
}

CommitLayerUpdate PunctuationCommitLayer::commitGhostLocked(CommitReason reason) {
    if (!ghostText_.empty()) {
        // Example: committed "Hi." and ghost "there" become "Hi. there", while a committed "Hi. "
        // gets no second space.
        if (!committedText_.empty() && !isWhiteSpaceCharacter(platform::characterSuffix(committedText_, 1)))
            committedText_ += ' ';
        committedText_ += ghostText_;
        ghostText_.clear();
    }
    return publishLocked(std::move(reason));
}

CommitLayerUpdate PunctuationCommitLayer::publishLocked(std::optional<CommitReason> reason) {
    CommitLayerUpdate update{committedText_, ghostText_, committedText_ + ghostText_, std::move(reason),
                             std::chrono::system_clock::now()};
    if (updateCallback_) updateCallback_(update);
    return update;
}

void PunctuationCommitLayer::invalidateDebounceLocked() {
    if (debounceTimer_) platform::TimerQueue::shared().cancel(*std::exchange(debounceTimer_, std::nullopt));
    // Bumped even with no ticket, so a timer callback already running past cancel sees a stale
    // generation and returns.
    ++debounceGeneration_;
}

void PunctuationCommitLayer::startDebounceTimerLocked() {
    invalidateDebounceLocked();
    // With timed commits off, the earlier timer is still cancelled, but no new one is started.
    if (!commitOnTimeout_) return;
    const uint64_t generation = debounceGeneration_;
    debounceTimer_ = platform::TimerQueue::shared().schedule(debounceTimeout_, [weak = weak_from_this(), generation] {
        // The layer may be gone, or this may become its last owner: its lock goes first.
        const auto layer = weak.lock();
        if (!layer) return;
        std::lock_guard lock(layer->mutex_);
        // A newer operation since scheduling bumped the generation, so this commit is stale.
        if (layer->debounceGeneration_ != generation) return;
        layer->debounceTimer_.reset();
        // An empty ghost text gives no timed update.
        if (!layer->ghostText_.empty()) layer->commitGhostLocked(CommitReason::debounceTimeout());
    });
}

}  // namespace vokaline
