/*
 * Keeps the speakers in a vector in insertion order, plus an id→index map (positions_). Every
 * change to membership must extend or rebuild that map, and all lookups by id go through find.
 * assignSpeaker normalises an embedding and finds the nearest speaker by cosine distance. It then
 * either refines or extends that speaker, or creates a new one numbered from nextSpeakerId_.
 * Loading, reset and upsert move nextSpeakerId_ and highestSpeakerId_ according to the numeric ids
 * they handle. Removals all go through removeWhere, which rebuilds the vector and map together,
 * while merging, permanence and segment moves edit records in place through find.
 */
#include "Vokaline/Diarizer/Clustering/SpeakerManager.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/FixedText.h"
#include "Vokaline/Diarizer/Clustering/SpeakerUtilities.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Shared/DecimalInteger.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

// Serves as the starting distance for the nearest-speaker search and as the distance reported when
// nothing matches.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int64_t kLargestId = std::numeric_limits<int64_t>::max();
// Weight of the speaker's own embedding when a close match refines it.
constexpr float kRefiningAlpha = 0.9f;

// v + 1, staying at the top of the range instead of overflowing.
int64_t successor(int64_t value) { return value == kLargestId ? kLargestId : value + 1; }

std::string sizeText(size_t size) { return std::to_string(size); }

// now − seconds; beyond about ±290 years from 1970 (where a Date's
// nanoseconds run out) the earliest or latest Date; none for NaN.
std::optional<platform::Date> secondsBeforeNow(double seconds) {
    using Seconds = std::chrono::duration<double>;
    // 9.2e9 seconds stays just inside the roughly 9.22e18 nanoseconds an int64 holds, so the cast
    // below cannot overflow.
    constexpr double kReach = 9.2e9;
    // seconds = 3600 gives one hour ago. A negative value gives a future cutoff, and +infinity
    // gives -infinity, which becomes Date::min().
    const double cutoff = Seconds(std::chrono::system_clock::now().time_since_epoch()).count() - seconds;
    if (std::isnan(cutoff)) return std::nullopt;
    if (cutoff <= -kReach) return platform::Date::min();
    if (cutoff >= kReach) return platform::Date::max();
    return platform::Date(std::chrono::duration_cast<platform::Date::duration>(Seconds(cutoff)));
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager") {}

// MARK: Assignment

SpeakerManager::Closest SpeakerManager::closestSpeaker(const std::vector<float>& embedding) const {
    const SpeakerUtilities::CosineDistanceQuery query(embedding);
    // With an empty database the result stays {nullptr, infinity}.
    Closest closest{nullptr, kInfinity};
    for (const Speaker& speaker : speakers_) {
        const float distance = query.distanceTo(speaker.currentEmbedding);
        // Strict comparison keeps the earliest speaker in database order on ties, and a NaN
        // distance never wins.
        if (distance < closest.distance) closest = {&speaker, distance};
    }
    return closest;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
    // Checked before normalising, so a wrong-length embedding changes nothing and creates no
    // speaker.
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + sizeText(embedding.size()));
        return std::nullopt;
    }
    // This normalised copy is used both for the distance search and as the stored embedding of any
    // update or new speaker.
    const std::vector<float> query = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const Closest closest = closestSpeaker(query);
    // Strictly below the limit, unlike findSpeaker's at-most test. With a limit of 0.65, a
    // distance of exactly 0.65 is not assigned here, although findSpeaker would report it.
    if (closest.speaker != nullptr && closest.distance < limit) {
        const std::string id = closest.speaker->id();
        // The update and the returned value both look the speaker up again by id; the result is a
        // copy, so later changes to the database do not reach it.
        updateExistingSpeaker(id, query, speechDuration, closest.distance);
        return getSpeaker(id);
    }
    // When no speaker matched, speech of at least minSpeechDuration starts a new one. With an
    // empty database, the logged distance is infinity; with minSpeechDuration 1.0, a 0.8 s segment
    // returns absent.
    if (speechDuration >= minSpeechDuration) return createSpeaker(query, speechDuration, closest.distance);
    logger_.debug("Audio segment too short (" + platform::doubleText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    Speaker* speaker = find(speakerId);
    if (speaker == nullptr) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    // Two tiers: with embeddingThreshold 0.45 and speakerThreshold 0.65, a distance of 0.3 refines
    // the embedding. A distance of 0.5 only adds the duration and touches the timestamp.
    if (distance < embeddingThreshold) {
        // The record ignores a near-zero embedding altogether, duration included.
        speaker->updateMainEmbedding(duration, embedding, platform::UUID::random(), kRefiningAlpha);
    } else {
        // updateCount is left alone on this path.
        speaker->duration += duration;
        speaker->updatedAt = std::chrono::system_clock::now();
    }
}

std::optional<int64_t> SpeakerManager::firstFreeSpeakerNumber() const {
    // The counter can trail ids that loading or an upsert stored; a new
    // speaker never takes the place of one of them.
    for (int64_t number = nextSpeakerId_;; ++number) {
        if (!hasSpeaker(std::to_string(number))) return number;
        // The test comes after the lookup, so kLargestId itself can still be returned. The result
        // is absent only when every number from the counter up is taken.
        if (number == kLargestId) return std::nullopt;
    }
}

std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float>& query, float speechDuration,
                                                     float distance) {
    const std::optional<int64_t> number = firstFreeSpeakerNumber();
    if (!number) {
        logger_.error("No free speaker identifier; new speaker not created");
        return std::nullopt;
    }
    const std::string id = std::to_string(*number);
    // Once kLargestId is used, the counter stays there, and the next creation finds it taken and
    // fails.
    nextSpeakerId_ = successor(*number);
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);

    const platform::Date madeAt = std::chrono::system_clock::now();
    // The creation and update times share one timestamp.
    Speaker speaker(id, "Speaker " + id, {}, speechDuration, madeAt, madeAt);
    speaker.currentEmbedding = query;  // already at unit length
    speaker.addRawEmbedding(RawEmbedding(platform::UUID::random(), query, madeAt));
    // The id is free, as firstFreeSpeakerNumber checked, so this always appends.
    store(speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + platform::doubleText(distance) + ")");
    return speaker;
}

// MARK: Lookups

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                         std::optional<float> threshold) const {
    // Neither the size is checked nor the embedding normalised here; the caller's vector is
    // compared as given.
    const Closest closest = closestSpeaker(embedding);
    if (closest.speaker != nullptr && closest.distance <= threshold.value_or(speakerThreshold))
        return {closest.speaker->id(), closest.distance};
    return {std::nullopt, kInfinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    const SpeakerUtilities::CosineDistanceQuery query(embedding);
    std::vector<MatchingSpeaker> matches;
    for (const Speaker& speaker : speakers_) {
        const float distance = query.distanceTo(speaker.currentEmbedding);
        if (distance <= limit) matches.push_back({speaker.id(), distance});
    }
    // The stable sort keeps database order among equal distances.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate& predicate) const {
    std::vector<std::string> ids;
    // Results come back in database order, unsorted.
    for (const Speaker& speaker : speakers_)
        if (predicate(speaker)) ids.push_back(speaker.id());
    return ids;
}

// MARK: Loading, reset and upsert

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // In reset mode the database is cleared first, keeping permanent speakers when asked.
    // Collisions below then come only from those kept speakers or from duplicate ids in the input.
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
    // Counts only ids accepted in this call, so the counters can end below ids already stored.
    // firstFreeSpeakerNumber steps past those later.
    int64_t highest = 0;
    for (const Speaker& given : speakers) {
        const std::string& id = given.id();
        // A skipped speaker does not count toward the highest id.
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + sizeText(given.currentEmbedding.size()));
            continue;
        }
        if (Speaker* stored = find(id)) {
            switch (mode) {
                case SpeakerInitializationMode::skip:
                    logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                    continue;
                case SpeakerInitializationMode::merge:
                    if (stored->isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->id() +
                                        " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    stored->mergeWith(given, given.name);
                    break;
                case SpeakerInitializationMode::overwrite:
                case SpeakerInitializationMode::reset:
                    if (stored->isPermanent && preserveIfPermanent) {
                        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    *stored = given;
                    break;
            }
        } else {
            store(given);
        }
        // Non-numeric ids leave the counters alone. Ids "2", "7" and "alice" give highest 7 and
        // next id 8.
        if (const auto value = parseDecimalInteger(id)) highest = std::max(highest, *value);
        logger_.info("Initialized known speaker: " + id + " with " + sizeText(given.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = successor(highest);
    logger_.info("Initialized with " + sizeText(speakers_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    int64_t highest = 0;
    if (keepIfPermanent) {
        // erase_if keeps the surviving permanent speakers in their relative order.
        std::erase_if(speakers_, [](const Speaker& speaker) { return !speaker.isPermanent; });
        for (const Speaker& speaker : speakers_)
            if (const auto value = parseDecimalInteger(speaker.id())) highest = std::max(highest, *value);
    } else {
        speakers_.clear();
    }
    positions_.clear();
    // The map is rebuilt because erasing shifts indices; stale indices would make find return the
    // wrong record.
    for (size_t i = 0; i < speakers_.size(); ++i) positions_[speakers_[i].id()] = i;
    highestSpeakerId_ = highest;
    // Without keepIfPermanent the counters return to 0 and 1.
    nextSpeakerId_ = successor(highest);
    logger_.info("Speaker database reset");
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                                   bool isPermanent) {
    if (Speaker* stored = find(id)) {
        // An existing record keeps its createdAt and position. Its name changes only when one is
        // given, and permanence can be added here but never cleared.
        stored->currentEmbedding = currentEmbedding;  // as given, not normalised
        stored->duration = duration;
        stored->rawEmbeddings = rawEmbeddings;
        stored->updateCount = updateCount;
        stored->updatedAt = updatedAt.value_or(std::chrono::system_clock::now());
        if (name) stored->name = *name;
        stored->isPermanent = stored->isPermanent || isPermanent;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker speaker(id, name, currentEmbedding, duration, createdAt, updatedAt, isPermanent);
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    store(std::move(speaker));
    // Counters only ever rise here: inserting "12" when next is 5 gives next 13, while inserting
    // "3" leaves it at 5.
    if (const auto value = parseDecimalInteger(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *value);
        nextSpeakerId_ = std::max(nextSpeakerId_, successor(*value));
    }
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    // createdAt is forwarded, but only a newly inserted record uses it.
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

// MARK: Permanence

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    Speaker* speaker = find(id);
    if (speaker == nullptr) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    speaker->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    Speaker* speaker = find(id);
    if (speaker == nullptr) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    speaker->isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (Speaker& speaker : speakers_) speaker.isPermanent = false;
}

// MARK: Merging

void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Merging a speaker into itself, or naming a missing one, does nothing and logs nothing.
    if (sourceId == destinationId) return;
    const Speaker* source = find(sourceId);
    Speaker* destination = find(destinationId);
    if (source == nullptr || destination == nullptr) return;
    // Only the source's permanence can stop the merge; a permanent destination is allowed.
    if (stopIfPermanent && source->isPermanent) return;
    destination->mergeWith(*source, mergedName);
    // The empty reason suppresses the per-speaker removal log.
    removeWhere([&](const Speaker& speaker) { return speaker.id() == sourceId; }, {});
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<MergeablePair> pairs;
    // Each unordered pair is visited once, with i < j in database order.
    for (size_t i = 0; i < speakers_.size(); ++i) {
        const Speaker& first = speakers_[i];
        const SpeakerUtilities::CosineDistanceQuery query(first.currentEmbedding);
        for (size_t j = i + 1; j < speakers_.size(); ++j) {
            const Speaker& second = speakers_[j];
            // When exclusion is off, a pair of two permanent speakers falls through to the first
            // branch below.
            if (excludeIfBothPermanent && first.isPermanent && second.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + first.id() + " and " + second.id() +
                             " as both are permanent");
                continue;
            }
            // The negated form also skips NaN distances, and equality with the limit does not
            // qualify.
            if (!(query.distanceTo(second.currentEmbedding) < limit)) continue;
            // The non-permanent side is the one to merge. With A plain and B permanent the pair is
            // {A, B}; with B plain the pair is {B, A}, whether or not A is permanent.
            if (second.isPermanent)
                pairs.push_back({first.id(), second.id()});
            else
                pairs.push_back({second.id(), first.id()});
        }
    }
    return pairs;
}

// MARK: Removal

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const Speaker* speaker = find(id);
    if (speaker == nullptr) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && speaker->isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    logger_.info("Removing speaker: " + id);
    removeWhere([&](const Speaker& stored) { return stored.id() == id; }, {});
}

void SpeakerManager::removeSpeakersInactive(platform::Date since, bool keepIfPermanent) {
    removeWhere(
        [&](const Speaker& speaker) { return speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent); },
        " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // A NaN value removes nothing. A negative value puts the cutoff in the future, so every
    // speaker not kept for permanence goes.
    if (const auto since = secondsBeforeNow(seconds)) removeSpeakersInactive(*since, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent) {
    removeWhere(
        [&](const Speaker& speaker) {
            // The predicate sees every speaker; permanence spares one only afterwards.
            return predicate(speaker) && !(keepIfPermanent && speaker.isPermanent);
        },
        " based on predicate");
}

void SpeakerManager::removeWhere(const std::function<bool(const Speaker&)>& shouldRemove, const std::string& reason) {
    // Decided on the database as it stood when the walk began.
    std::vector<Speaker> kept;
    // Building a new vector instead of erasing in place means each call to shouldRemove sees an
    // intact record.
    kept.reserve(speakers_.size());
    for (Speaker& speaker : speakers_) {
        if (shouldRemove(speaker)) {
            if (!reason.empty()) logger_.info("Removing speaker " + speaker.id() + reason);
        } else {
            kept.push_back(std::move(speaker));
        }
    }
    speakers_ = std::move(kept);
    positions_.clear();
    // Indices shift after removal, so the map is rebuilt in the same step; leaving it would make
    // find return wrong records or read past the end.
    for (size_t i = 0; i < speakers_.size(); ++i) positions_[speakers_[i].id()] = i;
}

// MARK: Segment moves

bool SpeakerManager::reassignSegment(platform::UUID segmentId, const std::string& fromId, const std::string& toId) {
    Speaker* source = find(fromId);
    Speaker* destination = find(toId);
    if (source == nullptr || destination == nullptr) {
        logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
        return false;
    }
    // Both lists are edited as copies and assigned back only after the segment is found, so a
    // failed move leaves both speakers unchanged.
    std::vector<RawEmbedding> sourceList = source->rawEmbeddings;
    const auto found = std::find_if(sourceList.begin(), sourceList.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == sourceList.end()) {
        logger_.warning("Segment " + segmentId.string() + " not found in speaker " + fromId);
        return false;
    }
    const RawEmbedding moved = *found;
    sourceList.erase(found);
    // Moving within one speaker takes the entry to the end of its own list
    // once; a second copy taken before the removal would hold it twice.
    std::vector<RawEmbedding> destinationList = source == destination ? sourceList : destination->rawEmbeddings;
    destinationList.push_back(moved);
    source->rawEmbeddings = std::move(sourceList);
    // When source and destination are the same, this second assignment wins. Moving a in [a, b, c]
    // gives [b, c, a].
    destination->rawEmbeddings = std::move(destinationList);
    logger_.info("Reassigned segment " + segmentId.string() + " from " + fromId + " to " + toId);
    return true;
}

// MARK: Queries

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    ids.reserve(speakers_.size());
    for (const Speaker& speaker : speakers_) ids.push_back(speaker.id());
    // Plain string order is used, not numeric order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids = findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::unordered_map<std::string, Speaker> SpeakerManager::getAllSpeakers() const {
    std::unordered_map<std::string, Speaker> all;
    // Ids are unique in the database, so every speaker lands in the map.
    for (const Speaker& speaker : speakers_) all.emplace(speaker.id(), speaker);
    return all;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const Speaker* speaker = find(id);
    if (speaker == nullptr) return std::nullopt;
    return *speaker;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database gives all-zero stats without logging.
    if (speakers_.empty()) return {};
    GlobalSpeakerStats stats;
    stats.totalSpeakers = static_cast<int64_t>(speakers_.size());
    int64_t updates = 0;
    for (const Speaker& speaker : speakers_) {
        stats.totalDuration += speaker.duration;
        updates += speaker.updateCount;
        if (!speaker.rawEmbeddings.empty()) stats.speakersWithHistory += 1;
    }
    // With three speakers having update counts 5, 10 and 30, this gives 45 / 3 / 10 = 1.5. That
    // value is logged unclamped and stored as 1.0.
    const float average = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) + ", Duration: " +
                 platform::fixedText(stats.totalDuration, 1) + "s, Avg confidence: " + platform::fixedText(average, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    stats.averageConfidence = std::min(average, 1.0f);
    return stats;
}

// MARK: Storage

Speaker* SpeakerManager::find(const std::string& id) {
    // The returned pointer is valid only until speakers_ next grows or is rebuilt, because store's
    // push_back and removeWhere can move the records.
    const auto position = positions_.find(id);
    return position == positions_.end() ? nullptr : &speakers_[position->second];
}

const Speaker* SpeakerManager::find(const std::string& id) const {
    const auto position = positions_.find(id);
    return position == positions_.end() ? nullptr : &speakers_[position->second];
}

void SpeakerManager::store(Speaker speaker) {
    // A replacement keeps its index, so positions_ needs no change.
    if (Speaker* stored = find(speaker.id())) {
        *stored = std::move(speaker);
        return;
    }
    // The map entry is added before push_back, so speakers_.size() is exactly the index the new
    // record takes.
    positions_.emplace(speaker.id(), speakers_.size());
    speakers_.push_back(std::move(speaker));
}

}  // namespace vokaline
