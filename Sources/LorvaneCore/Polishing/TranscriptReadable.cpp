/*
 * Turns a transcript into one edited text. The segments' display texts are grouped by split(), and
 * each group is joined with blank lines and sent through the response cache. The model's trimmed
 * answer is kept only when survived() accepts its word tally against that joined text; otherwise
 * the joined text itself is kept. The kept texts are joined again with blank lines into a
 * ReadableVersion that also records the model, promptVersion, the time and how many chunks stayed
 * verbatim.
 */
#include "LorvaneCore/Polishing/TranscriptReadable.h"

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/LLM/LLMResponseCache.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Concurrency/CancellationError.h"

#include <chrono>

namespace lorvane {

const std::string& TranscriptReadable::systemPrompt() {
    static const std::string prompt =
        "Ты редактор расшифровок устной речи. Сделай текст читаемым, сохранив смысл, факты и голос говорящего.\n"
        "\n"
        "Можно и нужно:\n"
        "— убирать слова-паразиты, повторы, оговорки и ложные начала;\n"
        "— склеивать фразу, разорванную паузой посреди мысли;\n"
        "— расставлять пунктуацию, заглавные буквы, кавычки и тире;\n"
        "— исправлять явные ошибки распознавания, когда верное слово однозначно следует из контекста;\n"
        "— разбивать текст на смысловые абзацы.\n"
        "\n"
        "Категорически запрещено:\n"
        "— додумывать факты, имена, числа и сроки, которых в записи нет;\n"
        "— менять смысл сказанного и переставлять мысли местами;\n"
        "— сокращать, пересказывать и обобщать: это редактура, а не конспект;\n"
        "— заменять термины и названия на «более подходящие»;\n"
        "— добавлять заголовки, комментарии и пояснения от себя.\n"
        "\n"
        "Верни только готовый текст, без markdown-обёрток и вступлений.";
    return prompt;
}

// Empty texts are dropped before grouping. `size` tracks the length the joined chunk would have,
// including the two-character "\n\n" separator after each paragraph already taken.
std::vector<std::vector<std::string>> TranscriptReadable::split(const std::vector<std::string>& paragraphs) {
    std::vector<std::vector<std::string>> chunks;
    std::vector<std::string> current;
    size_t size = 0;
    for (const std::string& paragraph : paragraphs) {
        if (paragraph.empty()) continue;
        const size_t length = characterCount(paragraph);
        // Example: paragraphs of 5000 and 2999 characters give size 5002 after the first, and 5002
        // + 2999 = 8001 > 8000, so the second starts a new chunk. The `!current.empty()` test lets
        // a paragraph longer than 8000 start a chunk of its own.
        if (!current.empty() && size + length > charactersPerChunk) {
            chunks.push_back(std::move(current));
            current.clear();
            size = 0;
        }
        current.push_back(paragraph);
        // The +2 is the separator joinedText puts before the next paragraph. It is counted at once
        // so that the test above compares the real joined length.
        size += length + 2;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

WordTally TranscriptReadable::wordTally(std::string_view original, std::string_view candidate) {
    return WordTally::of(original, candidate);
}

bool TranscriptReadable::survived(const WordTally& tally) {
    // An always-allowed count of 0 gives no free words. With total 10, losing 5 words passes
    // (0.5), losing 6 fails, and adding 3 fails (0.3 > 0.25).
    return tally.withinLimits(maxLostWordFraction, maxAddedWordFraction, 0);
}

ReadableVersion TranscriptReadable::make(const Transcript& transcript, const LLMClient& client,
                                         const std::string& model, const Progress& progress, std::stop_token stop) {
    return make(transcript, client, model, progress, std::move(stop), LLMResponseCache::shared());
}

ReadableVersion TranscriptReadable::make(const Transcript& transcript, const LLMClient& client,
                                         const std::string& model, const Progress& progress, std::stop_token stop,
                                         LLMResponseCache& cache) {
    std::vector<std::string> paragraphs;
    for (const auto& segment : transcript.segments()) paragraphs.push_back(segment.displayText());
    const auto chunks = split(paragraphs);
    // An empty chunk list means every display text was empty. The throw comes before any request
    // or progress call.
    if (chunks.empty()) throw LLMError::malformedResponse("в записи нет текста");

    std::vector<std::string> outputs;
    int64_t rejected = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        // The stop is checked only between chunks; the same token is also passed to the client for
        // the request in flight.
        if (stop.stop_requested()) throw platform::CancellationError();
        const std::string text = joinedText(chunks[k], "\n\n");
        // The cache key is built from the joined chunk text, the model and promptVersion. The
        // client call uses temperature 0.2 and the same stop token.
        const std::string answer = cache.cachedOrAsked(
            cache.key(text, model, promptVersion), [&] { return client.complete(systemPrompt(), text, 0.2, stop); });
        // The tally compares the whole chunk, not single paragraphs, so losses in one paragraph
        // can be offset by the rest of the chunk.
        const WordTally tally = wordTally(text, answer);
        if (survived(tally)) {
            outputs.push_back(trimmedWhitespaceAndNewlines(answer));
        } else {
            // A rejected chunk keeps its joined text as sent, untrimmed.
            outputs.push_back(text);
            ++rejected;
            log("Читаемая версия: кусок " + std::to_string(k + 1) + " из " + std::to_string(chunks.size()) +
                " оставлен дословным — из " + std::to_string(tally.total) + " слов потеряно " +
                std::to_string(tally.lost) + ", дописано " + std::to_string(tally.added));
        }
        // Progress rises once per chunk. With 3 chunks it reports 1/3, 2/3 and 1.
        if (progress) progress(static_cast<double>(k + 1) / static_cast<double>(chunks.size()));
    }
    const auto count = static_cast<int64_t>(chunks.size());
    std::string line =
        "Читаемая версия: " + std::to_string(count) + " " + pluralizeRU(count, "кусок", "куска", "кусков");
    // The rejection count is added to the summary line only when at least one chunk stayed
    // verbatim.
    if (rejected >= 1) line += ", дословными оставлено " + std::to_string(rejected);
    log(line);
    return ReadableVersion{joinedText(outputs, "\n\n"), model, promptVersion, std::chrono::system_clock::now(),
                           rejected};
}

}  // namespace lorvane
