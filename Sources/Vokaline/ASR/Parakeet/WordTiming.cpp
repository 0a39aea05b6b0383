/*
 * Converts WordTiming to and from JSON and groups token timings into words. A token that begins
 * with a word boundary opens a new word, other tokens extend the current one, and empty, blank and
 * pad tokens are skipped.
 */
#include "Vokaline/ASR/Parakeet/WordTiming.h"

#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Shared/PieceText.h"

namespace vokaline {

nlohmann::json WordTiming::toJSON() const {
    return nlohmann::json{{"word", word}, {"startTime", startTime}, {"endTime", endTime}};
}

WordTiming WordTiming::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return {reader.string("word"), reader.number("startTime"), reader.number("endTime")};
}

// Example: tokens A (with boundary, 0.0–0.2), B (without, 0.2–0.5) and C (with, 0.5–0.7) give the
// words AB over 0.0–0.5 and C over 0.5–0.7.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    WordTiming current;
    const auto flush = [&] {
        const std::string_view trimmed = trimmingSpacesAndTabs(current.word);
        // A word that trims to nothing is dropped, while the kept word keeps its untrimmed times.
        if (!trimmed.empty()) words.push_back({std::string(trimmed), current.startTime, current.endTime});
    };
    for (const TokenTiming& token : tokens) {
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const bool beginsWord = startsWithWordBoundary(token.token);
        // A token without a boundary and no word open starts a word itself, so text before the
        // first boundary is kept.
        if (!beginsWord && !current.word.empty()) {
            current.word += token.token;
            current.endTime = token.endTime;
            continue;
        }
        flush();
        current = {std::string(droppingWordBoundary(token.token)), token.startTime, token.endTime};
    }
    flush();
    return words;
}

}  // namespace vokaline
