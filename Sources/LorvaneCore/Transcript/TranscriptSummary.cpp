/*
 * Converts the four-part summary to and from JSON and tests whether it holds anything. fromJSON
 * fills the fields by aggregate initialisation in declaration order, so reordering the struct's
 * members would assign the lists to the wrong fields.
 */
#include "LorvaneCore/Transcript/TranscriptSummary.h"

#include "Platform/JSON/JsonReader.h"

namespace lorvane {

bool TranscriptSummary::isEmpty() const {
    return overview.empty() && keyPoints.empty() && actionItems.empty() && openQuestions.empty();
}

nlohmann::json TranscriptSummary::toJSON() const {
    return nlohmann::json{{"overview", overview},
                          {"keyPoints", keyPoints},
                          {"actionItems", actionItems},
                          {"openQuestions", openQuestions}};
}

TranscriptSummary TranscriptSummary::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("overview"), reader.strings("keyPoints"), reader.strings("actionItems"),
            reader.strings("openQuestions")};
}

}  // namespace lorvane
