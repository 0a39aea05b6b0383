/*
 * Keeps a speaker's main embedding in step with its list of raw embeddings. Adding, removing and
 * merging change the list and then recompute the main embedding as its unit mean.
 * updateMainEmbedding goes further: it adds a raw embedding, which already recomputes the mean,
 * and then blends the new vector into that mean. updatedAt is stamped by each change, and
 * updateCount moves only on updates and merges. JSON writing and reading mirror each other key for
 * key.
 */
#include "Vokaline/Diarizer/Core/Speaker.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Vokaline/Diarizer/Core/EmbeddingAverages.h"
#include "Vokaline/Diarizer/Core/RawEmbeddingMerge.h"
#include "Vokaline/Diarizer/Core/SendableSpeaker.h"
#include "Vokaline/Diarizer/Core/VDSPOperations.h"

#include <algorithm>

namespace vokaline {

namespace {

// Float sum of squares strictly above 0.01 (NaN is not).
bool hasUsableEnergy(const std::vector<float>& embedding) {
    float squares = 0;
    for (float value : embedding) squares += value * value;
    // Strictly above, so [0.05, 0.05] with squares 0.005 is rejected and leaves the speaker
    // untouched.
    return squares > 0.01f;
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<platform::Date> createdAt,
                 std::optional<platform::Date> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
    // One timestamp serves both dates, so a speaker built without dates has createdAt equal to
    // updatedAt.
    const platform::Date madeAt = std::chrono::system_clock::now();
    // id_ must be set before the next line, which falls back to it for the name.
    id_ = id ? std::move(*id) : platform::UUID::random().string();
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(madeAt);
    this->updatedAt = updatedAt.value_or(madeAt);
}

void Speaker::recalculateMainEmbedding() {
    auto mean =
        unitMean(rawEmbeddings, [](const RawEmbedding& raw) -> const std::vector<float>& { return raw.embedding; });
    // When unitMean yields nothing, the main embedding and updatedAt are kept as they were.
    if (!mean) return;
    currentEmbedding = std::move(*mean);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!hasUsableEnergy(raw.embedding)) return;
    // The front entry is the one added earliest, so at 50 entries one is dropped and one appended,
    // keeping the count at 50.
    if (rawEmbeddings.size() >= kMaxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

void Speaker::updateMainEmbedding(float addedDuration, const std::vector<float>& embedding, platform::UUID segmentId,
                                  float alpha) {
    if (!hasUsableEnergy(embedding)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // addRawEmbedding has already replaced currentEmbedding with the mean of the raw list, so the
    // blend below is applied to that fresh mean.
    addRawEmbedding(RawEmbedding(segmentId, normalized, std::chrono::system_clock::now()));
    // With a length mismatch the blend is skipped, but the time, updatedAt and counter below still
    // change.
    if (currentEmbedding.size() == normalized.size()) currentEmbedding = unitBlend(currentEmbedding, normalized, alpha);
    duration += addedDuration;
    updatedAt = std::chrono::system_clock::now();
    updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    // The cap is passed in, so the merged list never exceeds kMaxRawEmbeddings.
    rawEmbeddings = mergeRawEmbeddings(rawEmbeddings, other.rawEmbeddings, kMaxRawEmbeddings);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    // Set even when the recalculation found no mean, unlike recalculateMainEmbedding alone.
    updatedAt = std::chrono::system_clock::now();
    // The counts add up, so merging a speaker at 3 into one at 2 gives 5.
    updateCount += other.updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(platform::UUID segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    // Copied before erase, because erase invalidates `found`. A missing segment returns early
    // without recalculating.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker::from(*this); }

nlohmann::json Speaker::toJSON() const {
    nlohmann::json raws = nlohmann::json::array();
    for (const RawEmbedding& raw : rawEmbeddings) raws.push_back(raw.toJSON());
    return nlohmann::json{{"id", id_},
                          {"name", name},
                          {"currentEmbedding", platform::json::shortestDoubles(currentEmbedding)},
                          {"duration", platform::json::shortestDouble(duration)},
                          {"createdAt", platform::json::dateString(createdAt)},
                          {"updatedAt", platform::json::dateString(updatedAt)},
                          {"updateCount", updateCount},
                          {"rawEmbeddings", std::move(raws)},
                          {"isPermanent", isPermanent}};
}

Speaker Speaker::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    // The private default constructor skips normalisation and UUID creation, so every field is
    // taken exactly as stored.
    Speaker speaker;
    speaker.id_ = reader.string("id");
    speaker.name = reader.string("name");
    speaker.currentEmbedding = reader.floats("currentEmbedding");
    speaker.duration = static_cast<float>(reader.number("duration"));
    speaker.createdAt = reader.date("createdAt");
    speaker.updatedAt = reader.date("updatedAt");
    speaker.updateCount = reader.integer("updateCount");
    speaker.rawEmbeddings = reader.decodedArray<RawEmbedding>("rawEmbeddings");
    speaker.isPermanent = reader.boolean("isPermanent");
    return speaker;
}

}  // namespace vokaline
