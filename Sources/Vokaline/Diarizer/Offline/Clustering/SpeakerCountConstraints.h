#pragma once

#include <cstdint>
#include <optional>

namespace vokaline {

// The caller's speaker-count settings made consistent for the embeddings at
// hand: 1 ≤ minSpeakers ≤ maxSpeakers ≤ max(1, embeddings), and an exact count
// exactly when both bounds are equal.
struct SpeakerCountConstraints {
    std::optional<int64_t> numSpeakers;
    int64_t minSpeakers = 1;
    int64_t maxSpeakers = 1;

    // Never fails: out-of-range settings are clamped, and a minimum above the
    // maximum is lowered to it with a warning.
    static SpeakerCountConstraints resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                           std::optional<int64_t> minSpeakers, std::optional<int64_t> maxSpeakers);

    friend bool operator==(const SpeakerCountConstraints&, const SpeakerCountConstraints&) = default;
};

}  // namespace vokaline
