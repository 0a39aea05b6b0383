#pragma once

#include "Platform/Date.h"
#include "Platform/UUID.h"
#include "Vokaline/Diarizer/Core/RawEmbedding.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

struct SendableSpeaker;

// One known voice: a running main embedding kept as the normalised mean of at
// most 50 raw embeddings (the cap applies when adding and merging), the speech
// time so far and an update counter. Speakers are equal when their ids are.
class Speaker {
public:
    static constexpr size_t kMaxRawEmbeddings = 50;

    // A missing id becomes the text of a new UUID, a missing name the id, and
    // missing dates the time of the call; the embedding is normalised.
    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
            float duration = 0, std::optional<platform::Date> createdAt = std::nullopt,
            std::optional<platform::Date> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;  // always normalised by the operations below
    float duration = 0;                   // seconds of speech attributed so far
    platform::Date createdAt;
    platform::Date updatedAt;
    int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;  // read by the speaker manager, never here

    // Merges `other`'s raw embeddings and time into this speaker (keeping the
    // 50 newest when there are more); `other` is not changed.
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    // Adds the normalised embedding as a raw one and blends it into the main
    // embedding with weight 1 − alpha. A near-zero embedding changes nothing.
    void updateMainEmbedding(float duration, const std::vector<float>& embedding, platform::UUID segmentId,
                             float alpha);
    // Appends (dropping the oldest beyond 50) and recalculates; a near-zero embedding changes nothing.
    void addRawEmbedding(const RawEmbedding& raw);
    // Removes the first raw embedding of the segment and recalculates.
    std::optional<RawEmbedding> removeRawEmbedding(platform::UUID segmentId);
    // The normalised mean of the raw embeddings of the first one's length.
    void recalculateMainEmbedding();

    SendableSpeaker toSendable() const;

    // One key per field; reading needs every key and normalises or caps nothing.
    nlohmann::json toJSON() const;
    static Speaker fromJSON(const nlohmann::json& json, const std::string& path = {});

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

private:
    Speaker() = default;

    std::string id_;
};

}  // namespace vokaline

template <>
struct std::hash<vokaline::Speaker> {
    size_t operator()(const vokaline::Speaker& speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
