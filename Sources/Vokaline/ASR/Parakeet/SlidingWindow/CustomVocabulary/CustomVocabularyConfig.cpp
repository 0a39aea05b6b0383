/*
 * Converts the vocabulary document to and from JSON. Writing leaves out absent thresholds, and
 * reading fills each optional field from its key, with the reader throwing on the first key it
 * cannot decode.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/JSON/JsonWriting.h"

namespace vokaline {

nlohmann::json CustomVocabularyConfig::toJSON() const {
    using platform::json::shortestDouble;
    // The terms array is always written, even when empty, so the result satisfies the required
    // "terms" key when read back.
    nlohmann::json json = {{"terms", platform::encodeEach(terms)}};
    platform::putIfPresent(json, "alpha", shortestDouble(alpha));
    platform::putIfPresent(json, "minCtcScore", shortestDouble(minCtcScore));
    platform::putIfPresent(json, "minSimilarity", shortestDouble(minSimilarity));
    platform::putIfPresent(json, "minCombinedConfidence", shortestDouble(minCombinedConfidence));
    platform::putIfPresent(json, "minTermLength", minTermLength);
    return json;
}

CustomVocabularyConfig CustomVocabularyConfig::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    CustomVocabularyConfig config;
    // Keys are read in this order, so a malformed "alpha" is reported before a missing "terms".
    config.alpha = reader.optionalFloatNumber("alpha");
    config.terms = reader.decodedArray<CustomVocabularyTerm>("terms");
    config.minCtcScore = reader.optionalFloatNumber("minCtcScore");
    config.minSimilarity = reader.optionalFloatNumber("minSimilarity");
    config.minCombinedConfidence = reader.optionalFloatNumber("minCombinedConfidence");
    config.minTermLength = reader.optionalInteger("minTermLength");
    return config;
}

}  // namespace vokaline
