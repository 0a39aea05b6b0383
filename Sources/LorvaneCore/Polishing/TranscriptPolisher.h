#pragma once

#include "LorvaneCore/Polishing/PolishingRejection.h"
#include "LorvaneCore/Polishing/PolishingReport.h"
#include "LorvaneCore/Polishing/WordTally.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvane {

class LLMClient;
class LLMResponseCache;

// Makes a transcript's paragraphs readable without changing their words: they
// go to the model in numbered chunks of 20, and a returned paragraph becomes a
// polished span only when its words barely changed. The polished layer is
// replaced whole. Answers are kept in the response cache, so the same chunk
// with the same model is asked once per process.
struct TranscriptPolisher {
    static constexpr size_t segmentsPerChunk = 20;
    static constexpr double maxLostWordFraction = 0.05;
    static constexpr double maxAddedWordFraction = 0.15;
    static constexpr size_t alwaysAllowedWords = 1;
    static constexpr int64_t promptVersion = 2;
    static const std::string& systemPrompt();

    struct Result {
        Transcript transcript;
        PolishingReport report;
    };
    // One text per paragraph sent (none when rejected), and the rejections.
    struct Verdict {
        std::vector<std::optional<std::string>> paragraphs;
        std::vector<PolishingRejection> rejections;
    };
    using Progress = std::function<void(double fraction)>;

    // The model name labels the spans and keys the cache; it is not sent. A
    // stop found before a chunk raises platform::CancellationError; a failed
    // request ends the polish with the client's error. Either way nothing is returned.
    static Result polish(const Transcript& transcript, const LLMClient& client, const std::string& model,
                         const Progress& progress = {}, std::stop_token stop = {});
    static Result polish(const Transcript& transcript, const LLMClient& client, const std::string& model,
                         const Progress& progress, std::stop_token stop, LLMResponseCache& cache);

    static std::variant<Verdict, PolishingRejection> accept(std::string_view answer,
                                                            const std::vector<std::string>& originals);
    // The texts of paragraphs [[1]] … [[expecting]], or none.
    static std::optional<std::vector<std::string>> parse(std::string_view answer, size_t expecting);
    static WordTally wordTally(std::string_view original, std::string_view candidate);
    static bool wordsSurvived(std::string_view original, std::string_view candidate);
    // "[[1]] text\n\n[[2]] text…"
    static std::string numbered(const std::vector<std::string>& texts);
};

}  // namespace lorvane
