/*
 * Implements the speaker-embedding rules declared alongside: cosine distance with a reusable
 * squared norm, embedding quality checks, the assignment decision, and creation, update and merge
 * of speaker records. validateEmbedding gates every path that takes in a new embedding. Incoming
 * vectors are L2-normalized before they are stored or blended, so stored embeddings stay at unit
 * length. updateSpeakerWithSegment chains the steps in order: duration check, quality check,
 * normalization, addRawEmbedding, then updateEmbedding on the main embedding. All functions share
 * one logger, and none throws on bad input.
 */
#include "Vokaline/Diarizer/Clustering/SpeakerUtilities.h"

#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/Diarizer/Core/EmbeddingAverages.h"
#include "Vokaline/Diarizer/Core/RawEmbeddingMerge.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>

namespace vokaline::SpeakerUtilities {

namespace {

// Returned as the distance for unusable inputs, so any finite distance beats it in
// findClosestSpeaker's strict comparison.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kUnitLengthTolerance = 0.001f;

// A function-local static, built on first use with thread-safe initialization and shared by every
// function here.
const AppLogger& speakerUtilitiesLogger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

// Single-precision BLAS dot product over a.size() elements with unit stride, so b must be at least
// as long; distanceTo checks the sizes before calling it.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    return cblas_sdot(static_cast<int>(a.size()), a.data(), 1, b.data(), 1);
}

}  // namespace

// name is built after id has been moved into the member, which is why it reads this->id rather
// than the moved-from parameter; id "7" with no name gives "Speaker 7".
SpeakerCreationParams::SpeakerCreationParams(std::string id, const std::optional<std::string>& name, float duration,
                                             std::vector<float> embedding, platform::Date createdAt,
                                             platform::Date updatedAt)
    : id(std::move(id)),
      name(name.value_or("Speaker " + this->id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

// A one-off query, so the squared norm of a is computed and used exactly once.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    return CosineDistanceQuery(a).distanceTo(b);
}

// Holds a reference to the embedding rather than a copy, so the caller's vector must outlive the
// query.
CosineDistanceQuery::CosineDistanceQuery(const std::vector<float>& embedding)
    : embedding_(embedding), squaredNorm_(dot(embedding, embedding)) {}

float CosineDistanceQuery::distanceTo(const std::vector<float>& b) const {
    const std::vector<float>& a = embedding_;
    if (a.size() != b.size() || a.empty()) {
        speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                       ", b.count=" + std::to_string(b.size()));
        return kInfinity;
    }
    const float product = dot(a, b);
    const float p = squaredNorm_;
    const float q = dot(b, b);
    // Written as !(p > 0) so that a NaN squared norm is rejected along with a zero one.
    if (!(p > 0) || !(q > 0)) {
        speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
        return kInfinity;
    }
    float similarity = product;
    // When both squared norms are within tolerance of 1, the dot product is the similarity and the
    // two square roots are skipped. Otherwise it is divided by the product of the norms: p = 4, q
    // = 1, product 1 gives 1 / (2 × 1) = 0.5.
    if (!(std::fabs(p - 1) <= kUnitLengthTolerance && std::fabs(q - 1) <= kUnitLengthTolerance)) {
        const float rootP = std::sqrt(p);
        const float rootQ = std::sqrt(q);
        if (!(rootP > 0) || !(rootQ > 0)) {
            speakerUtilitiesLogger().warning("Zero magnitude after normalization guard");
            return kInfinity;
        }
        similarity = product / (rootP * rootQ);
    }
    // Clamps rounding error at both ends: a similarity at or below −1 gives the maximum distance
    // 2, and one above 1 is capped so the distance is never negative. For example, 1.0003 gives 0
    // and 0.6 gives 0.4.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

// A vector containing NaN has a NaN magnitude, which fails the magnitude test and is logged as low
// magnitude. A vector whose only bad values are infinities passes that test and is caught by the
// finiteness check.
bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        speakerUtilitiesLogger().error("Empty embedding");
        return false;
    }
    float squares = 0;
    // {0.06, 0.08} sums to 0.01, so its magnitude is 0.1, and it fails kMinEmbeddingMagnitude
    // because the comparison is strict.
    for (float value : embedding) squares += value * value;
    const float magnitude = std::sqrt(squares);
    if (!(magnitude > minMagnitude)) {
        speakerUtilitiesLogger().warning("Low magnitude embedding: " + platform::doubleText(magnitude));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// The rules are tried in order. A very close match is assigned whatever its duration. Otherwise a
// distance at or above maxDistanceForAssignment is refused, then a short segment. With the macOS
// values, distance 0.4 and 5 s both assigns and updates; distance 0.5 and 5 s assigns without
// updating, since 0.5 > 0.45.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    // Not clamped: distance 1.5 gives confidence −0.5, and +∞ gives −∞.
    const float confidence = 1 - distance;
    if (distance < kVeryHighConfidenceDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    // NaN fails the first comparison as well, so it always ends here.
    if (distance >= config.maxDistanceForAssignment || std::isnan(distance))
        return {false, false, confidence, "Distance too far"};
    if (duration < config.minSegmentDuration) return {false, false, confidence, "Duration too short"};
    return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
}

// The query is built once, so the embedding's squared norm is not recomputed for each candidate.
// Candidates at +∞ (wrong length or zero vectors) are never chosen, so a list of only those gives
// the absent result.
ClosestSpeaker findClosestSpeaker(const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
    const CosineDistanceQuery query(embedding);
    const Speaker* best = nullptr;
    float bestDistance = kInfinity;
    for (const Speaker& candidate : candidates) {
        const float distance = query.distanceTo(candidate.currentEmbedding);
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return {std::nullopt, kInfinity};
    // The chosen candidate is copied into the optional; no pointer into candidates escapes.
    return {*best, bestDistance};
}

// Duration is checked before the embedding, so a short segment is refused without any
// quality-check log. On success the embedding is L2-normalized.
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, const std::vector<float>& embedding,
                                              const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration)
        return SpeakerCreationFailure{"Duration " + platform::doubleText(duration) + " < minimum " +
                                      platform::doubleText(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kMinEmbeddingMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    // A single clock reading for both timestamps keeps createdAt and updatedAt equal.
    const platform::Date madeAt = std::chrono::system_clock::now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), madeAt, madeAt);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     const std::vector<float>& embedding, const AssignmentConfig& config) {
    SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    // get_if returns null for the success alternative, so this branch runs only on a refusal.
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        speakerUtilitiesLogger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    auto& params = std::get<SpeakerCreationParams>(result);
    Speaker speaker(params.id, params.name, {}, params.duration, params.createdAt, params.updatedAt);
    // Already at unit length: stored as it is, not normalised a second time.
    speaker.currentEmbedding = std::move(params.embedding);
    return speaker;
}

// Both sides are normalized before blending, so current may arrive at any nonzero length. Only
// newEmbedding goes through the quality check; an empty current or a length mismatch returns
// absent.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                  const std::vector<float>& newEmbedding, float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, kMinEmbeddingMagnitude)) {
        speakerUtilitiesLogger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    return unitBlend(VDSPOperations::l2Normalize(current), VDSPOperations::l2Normalize(newEmbedding), alpha);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, platform::UUID segmentId,
                                                    const std::vector<float>& embedding, platform::Date timestamp,
                                                    size_t maxCapacity) {
    if (!validateEmbedding(embedding, kMinEmbeddingMagnitude)) {
        speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId.string());
        return std::nullopt;
    }
    // Works on a copy of list; the caller's vector is untouched.
    RawEmbeddingAddition addition{list, false};
    // Eviction comes before the append, so the size never exceeds max(maxCapacity, 1). With
    // capacity 50 and 50 entries, the front is dropped and the new entry appended, leaving 50. A
    // capacity of 0 acts as 1.
    if (addition.updated.size() >= std::max<size_t>(maxCapacity, 1)) addition.updated.erase(addition.updated.begin());
    // Measured after eviction and before the append, so with an effective capacity of 1 it is
    // always false.
    addition.shouldRecalculate = addition.updated.size() > 1;
    addition.updated.emplace_back(segmentId, embedding, timestamp);
    return addition;
}

// Only the first entry with a matching segmentId is removed. An unknown id returns the copy
// unchanged, with nothing removed and no recalculation.
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, platform::UUID segmentId) {
    RawEmbeddingRemoval removal{list, std::nullopt, false};
    const auto found = std::find_if(removal.updated.begin(), removal.updated.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == removal.updated.end()) return removal;
    removal.removed = *found;
    removal.updated.erase(found);
    removal.shouldRecalculate = !removal.updated.empty();
    return removal;
}

// Durations are summed. The main embedding is recomputed from the merged raw list returned by
// mergeRawEmbeddings, not from either speaker's main embedding.
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration, size_t maxCapacity) {
    SpeakerMerge merge;
    merge.mergedRaw = mergeRawEmbeddings(speaker1Raw, speaker2Raw, maxCapacity);
    merge.mergedDuration = speaker1Duration + speaker2Duration;
    // The explicit reference return type keeps the lambda from returning each embedding by value.
    merge.newMainEmbedding =
        unitMean(merge.mergedRaw, [](const RawEmbedding& raw) -> const std::vector<float>& { return raw.embedding; });
    return merge;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float>& currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float>& segmentEmbedding,
                                                            platform::UUID segmentId, float alpha,
                                                            float minSegmentDuration) {
    // A segment that is too short is refused here without a log line.
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, kMinEmbeddingMagnitude)) return std::nullopt;
    // Normalized once and used both for the raw list and for the blend.
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    // Its own refusal logs the segment's line.
    auto addition = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, std::chrono::system_clock::now(),
                                    kMaxRawEmbeddings);
    if (!addition) return std::nullopt;
    SpeakerUpdateResult result;
    // May be absent, for example when currentMainEmbedding is empty or of another length, while
    // the raw list and duration are still updated.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    result.updatedRawEmbeddings = std::move(addition->updated);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = addition->shouldRecalculate;
    return result;
}

// The same projection as in mergeSpeakers, but the identity, since the inputs are plain vectors.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    return unitMean(embeddings,
                    [](const std::vector<float>& embedding) -> const std::vector<float>& { return embedding; });
}

}  // namespace vokaline::SpeakerUtilities
