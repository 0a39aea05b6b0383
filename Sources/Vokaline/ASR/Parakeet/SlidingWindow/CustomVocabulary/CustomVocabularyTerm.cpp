/*
 * Builds vocabulary terms and converts them to and from JSON objects. At construction the
 * similarity threshold is normalised and the lower-cased text is cached. fromJSON reads each field
 * through a JsonReader and passes it to the constructor, so a decoded term is clamped and
 * lower-cased exactly like one built in code. toJSON writes back the stored values, which are
 * already clamped.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/JSON/JsonWriting.h"
#include "Platform/UnicodeText.h"

#include <algorithm>
#include <cmath>

namespace vokaline {

namespace {

// An absent threshold stays absent. NaN is mapped to 0 first because std::clamp returns a NaN
// unchanged. Other values are clamped: 1.5 gives 1 and −0.2 gives 0.
std::optional<float> clampedSimilarity(std::optional<float> similarity) {
    if (!similarity) return std::nullopt;
    if (std::isnan(*similarity)) return 0.0f;
    return std::clamp(*similarity, 0.0f, 1.0f);
}

}  // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int64_t>> tokenIds,
                                           std::optional<std::vector<int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)),
      weight_(weight),
      aliases_(std::move(aliases)),
      tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)),
      minSimilarity_(clampedSimilarity(minSimilarity)),
      textLowercased_(platform::lowercasedLocaleIndependent(text_)) {}

nlohmann::json CustomVocabularyTerm::toJSON() const {
    using platform::json::shortestDouble;
    nlohmann::json json = {{"text", text_}};
    platform::putIfPresent(json, "weight", shortestDouble(weight_));
    platform::putIfPresent(json, "aliases", aliases_);
    platform::putIfPresent(json, "tokenIds", tokenIds_);
    platform::putIfPresent(json, "ctcTokenIds", ctcTokenIds_);
    platform::putIfPresent(json, "minSimilarity", shortestDouble(minSimilarity_));
    return json;
}

CustomVocabularyTerm CustomVocabularyTerm::fromJSON(const nlohmann::json& json, const std::string& path) {
    // The path is given to the reader so that decoding errors name the full key path of the
    // failing field.
    const platform::JsonReader reader(json, path);
    return CustomVocabularyTerm(reader.string("text"), reader.optionalFloatNumber("weight"),
                                reader.optionalStrings("aliases"), reader.optionalIntegers("tokenIds"),
                                reader.optionalIntegers("ctcTokenIds"), reader.optionalFloatNumber("minSimilarity"));
}

}  // namespace vokaline
