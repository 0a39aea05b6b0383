#pragma once

#include "Platform/Date.h"
#include "Platform/UUID.h"
#include "Vokaline/Diarizer/Core/RawEmbedding.h"
#include "Vokaline/Diarizer/Core/Speaker.h"
#include "Vokaline/Diarizer/Core/SpeakerInitializationMode.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vokaline {

// The online diarizer's in-memory database of known speakers. It assigns each
// chunk's speaker embedding to the closest known speaker (refining it) or
// starts a new one named "Speaker <n>", and keeps the database through
// loading, upserts, permanence, merging, removal and segment moves.
//
// A value: a copy is an independent database. The database keeps insertion
// order (a replaced record keeps its place), which decides every tie. No call
// throws; problems are logged under "SpeakerManager" and show as an absent
// result, false or an unchanged database. One thread at a time.
class SpeakerManager {
public:
    // The only embedding length that assignment and loading accept.
    static constexpr size_t embeddingSize = 256;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct MatchingSpeaker {
        std::string id;
        float distance;
        friend bool operator==(const MatchingSpeaker&, const MatchingSpeaker&) = default;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        friend bool operator==(const MergeablePair&, const MergeablePair&) = default;
    };
    struct GlobalSpeakerStats {
        int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;  // update counts per speaker ÷ 10, at most 1
        int64_t speakersWithHistory = 0;
        friend bool operator==(const GlobalSpeakerStats&, const GlobalSpeakerStats&) = default;
    };
    using SpeakerPredicate = std::function<bool(const Speaker&)>;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    float speakerThreshold;            // assignment needs a cosine distance below this
    float embeddingThreshold;          // refining the speaker needs one below this
    float minSpeechDuration;           // seconds of speech to start a new speaker
    float minEmbeddingUpdateDuration;  // kept for the owner; no decision here reads it

    // The closest speaker, refined, when it lies strictly within the threshold
    // (`speakerThreshold` when absent); else a new speaker when the speech is
    // long enough; else absent. `confidence` and `newName` are not consulted.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration, float confidence,
                                         std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);

    // The closest speaker to the embedding as given, when at most the threshold away.
    SpeakerMatch findSpeaker(const std::vector<float>& embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at most the threshold away, nearest first.
    std::vector<MatchingSpeaker> findMatchingSpeakers(const std::vector<float>& embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const SpeakerPredicate& predicate) const;

    // Loads known speakers; the counters then follow the numeric ids loaded.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent);

    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                       std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                       bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();

    // Folds the source into the destination and removes the source.
    void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                      const std::optional<std::string>& mergedName, bool stopIfPermanent);
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold,
                                                  bool excludeIfBothPermanent) const;

    void removeSpeaker(const std::string& id, bool keepIfPermanent);
    // Speakers last updated strictly before `since`.
    void removeSpeakersInactive(platform::Date since, bool keepIfPermanent);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent);
    void removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent);
    void removeSpeakers(const SpeakerPredicate& predicate) { removeSpeakers(predicate, true); }

    // Moves one raw embedding to the end of another speaker's list; nothing is recomputed.
    bool reassignSegment(platform::UUID segmentId, const std::string& fromId, const std::string& toId);

    bool hasSpeaker(const std::string& id) const { return positions_.contains(id); }
    size_t speakerCount() const { return speakers_.size(); }
    // Sorted by string comparison ("10" before "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    // The identifiers, as speakerIds().
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    std::unordered_map<std::string, Speaker> getAllSpeakers() const;
    std::vector<Speaker> getSpeakerList() const { return speakers_; }
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    GlobalSpeakerStats getGlobalSpeakerStats() const;

private:
    struct Closest {
        const Speaker* speaker = nullptr;
        float distance;
    };

    Closest closestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float>& query, float speechDuration, float distance);
    std::optional<int64_t> firstFreeSpeakerNumber() const;

    Speaker* find(const std::string& id);
    const Speaker* find(const std::string& id) const;
    // Replaces the record with the same id in its place, or appends it.
    void store(Speaker speaker);
    // Removes the speakers `shouldRemove` picks, logging each, in database order.
    void removeWhere(const std::function<bool(const Speaker&)>& shouldRemove, const std::string& reason);

    AppLogger logger_;
    std::vector<Speaker> speakers_;                      // database order
    std::unordered_map<std::string, size_t> positions_;  // id → index in speakers_
    int64_t nextSpeakerId_ = 1;
    int64_t highestSpeakerId_ = 0;  // the largest numeric id seen; read by no decision
};

}  // namespace vokaline
