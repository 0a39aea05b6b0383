#pragma once

#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/RescoringSpotter.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// A character-level "tokenizer.json": "<unk>" 0, "▁" 1, "a" … "z" 2 … 27, then
// the merged pieces of `merges` ("left right") from 28 on, in order.
inline void writeLetterTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& merges = {}) {
    nlohmann::json vocab = {{"<unk>", 0}, {"\u2581", 1}};
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = c - 'a' + 2;
    for (const std::string& merge : merges) {
        const size_t space = merge.find(' ');
        vocab[merge.substr(0, space) + merge.substr(space + 1)] = vocab.size();
    }
    const nlohmann::json description = {
        {"model", {{"type", "BPE"}, {"unk_token", "<unk>"}, {"vocab", vocab}, {"merges", merges}}}};
    writeFile(folder / "tokenizer.json", description.dump());
}

// Token ids of the letter tokenizer without merges: "▁" 1, letters from 2.
inline std::vector<int64_t> letterIds(const std::string& text, bool boundary = true) {
    std::vector<int64_t> ids;
    if (boundary) ids.push_back(1);
    for (const char c : text) ids.push_back(c == ' ' ? 1 : c - 'a' + 2);
    return ids;
}

// A term whose CTC tokens are the letter ids of its lower-cased text.
inline vokaline::CustomVocabularyTerm letterTerm(const std::string& text, std::vector<std::string> aliases = {}) {
    std::string lower;
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return vokaline::CustomVocabularyTerm(text, std::nullopt,
                                          aliases.empty() ? std::nullopt : std::optional(std::move(aliases)),
                                          std::nullopt, letterIds(lower));
}

// A spotter of fixed answers: the constrained score of a token list (the
// same in every window unless the window is empty or shorter than the list,
// which gives −∞; `fallback` for lists it was not told about), and the detections
// it was given. Records the windows it was asked about.
class ScriptedSpotter : public vokaline::RescoringSpotter {
public:
    std::map<std::vector<int64_t>, float> scores;
    float fallback = -100.0f;
    std::vector<Detection> detections;
    mutable std::vector<std::pair<int64_t, int64_t>> windows;
    mutable int spottingRuns = 0;

    float ctcWordSpotConstrained(const vokaline::CtcLogProbs& logProbs, const std::vector<int64_t>& tokens,
                                 int64_t start, int64_t end) const override {
        const int64_t clippedEnd = std::min<int64_t>(end, static_cast<int64_t>(logProbs.size()));
        windows.emplace_back(start, clippedEnd);
        if (tokens.empty() || clippedEnd - start < static_cast<int64_t>(tokens.size()))
            return -std::numeric_limits<float>::infinity();
        const auto found = scores.find(tokens);
        return found == scores.end() ? fallback : found->second;
    }

    // The score of a term's letters, with and without the marker in front.
    void scoreTerm(const std::string& letters, float score) {
        scores[letterIds(letters)] = score;
        scores[letterIds(letters, false)] = score;
    }

    std::vector<Detection> spotKeywordsFromLogProbs(const vokaline::CtcLogProbs&, double,
                                                    const vokaline::CustomVocabularyContext&, float) const override {
        ++spottingRuns;
        return detections;
    }
};

}  // namespace lorvane::testing
