#pragma once

#include "LorvaneCore/Polishing/WordTally.h"
#include "LorvaneCore/Transcript/ReadableVersion.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

class LLMClient;
class LLMResponseCache;

// Writes the readable version of a transcript: the paragraphs (polished where
// they are) go to the model in chunks of up to 8000 characters to be edited
// freely (fillers, repeats and false starts out, punctuation and paragraphs
// in) without adding, dropping or reordering content. A chunk whose words
// changed too much stays verbatim. Answers are kept in the response cache.
struct TranscriptReadable {
    static constexpr size_t charactersPerChunk = 8000;
    static constexpr int64_t promptVersion = 1;
    static constexpr double maxLostWordFraction = 0.5;
    static constexpr double maxAddedWordFraction = 0.25;
    static const std::string& systemPrompt();

    using Progress = std::function<void(double fraction)>;

    // Fails with LLMError::malformedResponse("в записи нет текста") when no
    // paragraph has text (nothing is sent), platform::CancellationError for a
    // stop found before a chunk, or the client's error.
    static ReadableVersion make(const Transcript& transcript, const LLMClient& client, const std::string& model,
                                const Progress& progress = {}, std::stop_token stop = {});
    static ReadableVersion make(const Transcript& transcript, const LLMClient& client, const std::string& model,
                                const Progress& progress, std::stop_token stop, LLMResponseCache& cache);

    // Non-empty paragraph texts grouped so that a chunk's joined text stays
    // within 8000 characters (a longer paragraph stands alone).
    static std::vector<std::vector<std::string>> split(const std::vector<std::string>& paragraphs);
    // Survives with at most half the words lost and a quarter added.
    static WordTally wordTally(std::string_view original, std::string_view candidate);
    static bool survived(const WordTally& tally);
};

}  // namespace lorvane
