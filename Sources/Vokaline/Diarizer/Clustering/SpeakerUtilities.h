#pragma once

#include "Platform/Date.h"
#include "Platform/UUID.h"
#include "Vokaline/Diarizer/Core/RawEmbedding.h"
#include "Vokaline/Diarizer/Core/Speaker.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The rules for comparing speaker embeddings and for deciding, creating,
// updating and merging speaker records, on plain values. Nothing here keeps
// state or changes its arguments; rejections come back as absent results,
// failures, false or +∞, with a line under the "SpeakerUtilities" category.
namespace vokaline::SpeakerUtilities {

// Thresholds of the assignment decision.
struct AssignmentConfig {
    float maxDistanceForAssignment;  // a segment may be assigned below this distance
    float maxDistanceForUpdate;      // and may update its speaker at or below this one
    float minSpeakerDuration;        // seconds to create or update a speaker
    float minSegmentDuration;        // seconds for an ordinary assignment

    static const AssignmentConfig macOS;
    static const AssignmentConfig iOS;
    static const AssignmentConfig current;  // the values of macOS

    friend bool operator==(const AssignmentConfig&, const AssignmentConfig&) = default;
};

inline constexpr AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
inline constexpr AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
inline constexpr AssignmentConfig AssignmentConfig::current = AssignmentConfig::macOS;

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;  // 1 − distance
    std::string reason;
};

struct SpeakerCreationParams {
    // An absent name becomes "Speaker " followed by the id.
    SpeakerCreationParams(std::string id, const std::optional<std::string>& name, float duration,
                          std::vector<float> embedding, platform::Date createdAt, platform::Date updatedAt);

    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    platform::Date createdAt;
    platform::Date updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

// success(params) or failure(reason).
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;  // absent when the blend was refused
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;  // the list held more than one entry before the append
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;  // something was removed and something is left
};

struct SpeakerMerge {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};

// Distance below which a match is very confident; the magnitude every quality
// check here asks to exceed; the raw list's size in an update by one segment.
inline constexpr float kVeryHighConfidenceDistance = 0.2f;
inline constexpr float kMinEmbeddingMagnitude = 0.1f;
inline constexpr size_t kMaxRawEmbeddings = 50;

// 1 − cosine similarity, in [0, 2]; +∞ (and a line) for lengths that differ,
// an empty or a zero vector. Two squared norms within 0.001 of 1 count as unit
// length and skip the division.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

// One embedding compared with many (a walk over a speaker database): its
// squared norm is taken once. distanceTo(b) is cosineDistance(embedding, b).
class CosineDistanceQuery {
public:
    explicit CosineDistanceQuery(const std::vector<float>& embedding);
    float distanceTo(const std::vector<float>& other) const;

private:
    const std::vector<float>& embedding_;
    float squaredNorm_;
};

// Not empty, magnitude above `minMagnitude`, every value finite; checked in that order.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude);

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);

// The first of the nearest candidates; (absent, +∞) for none.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates);

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config);
// A speaker with the unit embedding, one update and no raw embeddings; absent
// (and a line) when the creation is refused.
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config);

// alpha × current + (1 − alpha) × new, both at unit length, at unit length.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                  const std::vector<float>& newEmbedding, float alpha);

// Appends the unit embedding, first dropping the first entry when `maxCapacity`
// (taken as at least 1) is reached.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, platform::UUID segmentId,
                                                    const std::vector<float>& embedding, platform::Date timestamp,
                                                    size_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, platform::UUID segmentId);

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, size_t maxCapacity);

// Absent for a segment shorter than `minSegmentDuration` or an embedding that
// fails the quality check.
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            platform::UUID segmentId, float alpha,
                                                            float minSegmentDuration);

// The unit-length mean of the vectors as long as the first one.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);

}  // namespace vokaline::SpeakerUtilities
