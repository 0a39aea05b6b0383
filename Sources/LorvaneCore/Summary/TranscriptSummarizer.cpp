/*
 * Turns a transcript into a summary with one model request. preparedText flattens the segments
 * into paragraphs, puts a speaker's name where the speaker changes, and cuts out the middle of an
 * overlong text. summarize sends that text with the fixed system prompt at temperature 0.2. parse
 * reads the JSON object in the answer into an overview and three lists. A field that is missing or
 * of the wrong type is left empty; only an answer with nothing usable in it is a failure, and
 * summarize throws an error for that.
 */
#include "LorvaneCore/Summary/TranscriptSummarizer.h"

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Summary/SummaryAnswer.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"

namespace lorvane {

namespace {

// Returns the non-blank trimmed strings of the array under key. A missing key or a non-array gives
// an empty list, and non-string or blank elements are dropped, so ["a", 3, "  "] gives ["a"].
std::vector<std::string> strings(const nlohmann::json& object, const char* key) {
    std::vector<std::string> result;
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return result;
    for (const auto& element : *found) {
        if (!element.is_string()) continue;
        std::string text = trimmedWhitespaceAndNewlines(element.get<std::string>());
        if (!text.empty()) result.push_back(std::move(text));
    }
    return result;
}

}  // namespace

// The static local is built on the first call and then returned by reference, so the reference
// stays valid for the program's life. The language makes that first initialization thread-safe.
const std::string& TranscriptSummarizer::systemPrompt() {
    static const std::string prompt =
        "Ты помогаешь разобраться в расшифровке аудиозаписи: совещания, интервью, лекции или голосовой заметки.\n"
        "\n"
        "Прочитай текст и верни ТОЛЬКО объект JSON, без markdown-обёрток и пояснений, со следующими полями:\n"
        "\n"
        "{\n"
        "  \"overview\": \"два-три предложения: что это за запись и о чём речь\",\n"
        "  \"key_points\": [\"ключевые мысли, по одной в строке\"],\n"
        "  \"action_items\": [\"договорённости и задачи: кто что делает\"],\n"
        "  \"open_questions\": [\"вопросы, оставшиеся без ответа\"]\n"
        "}\n"
        "\n"
        "Правила:\n"
        "— пиши на языке записи;\n"
        "— опирайся только на текст, ничего не додумывай;\n"
        "— если задач или открытых вопросов в записи нет, верни пустые списки, а не выдуманные пункты;\n"
        "— в расшифровке бывают ошибки распознавания; не строй выводы на одном непонятном слове;\n"
        "— если у реплик есть имена говорящих, указывай в задачах, кто за что отвечает.";
    return prompt;
}

std::string TranscriptSummarizer::preparedText(const Transcript& transcript) {
    std::vector<std::string> blocks;
    std::optional<std::string> lastNamed;
    for (const auto& segment : transcript.segments()) {
        std::string block;
        // A name goes in front only when the segment has a speaker different from the last named
        // one. Segments without a speaker leave lastNamed alone, so for speakers A, none, A only
        // the first paragraph is labelled.
        if (segment.speakerId && segment.speakerId != lastNamed) {
            block = transcript.displayName(*segment.speakerId) + ": ";
            lastNamed = segment.speakerId;
        }
        blocks.push_back(block + segment.displayText());
    }
    std::string text = joinedText(blocks, "\n\n");
    // The length check and both cuts measure in characterCount units. With maxCharacters 60000, a
    // 90000-character text keeps its first 30000 and last 30000 with the marker between them, so
    // the result runs a little past the limit by the marker's length.
    if (characterCount(text) <= maxCharacters) return text;
    return characterPrefix(text, maxCharacters / 2) +
           "\n\n[…пропущена середина записи, она слишком длинная для одного запроса…]\n\n" +
           characterSuffix(text, maxCharacters / 2);
}

std::optional<TranscriptSummary> TranscriptSummarizer::parse(std::string_view answer) {
    const auto object = SummaryAnswer::jsonObject(answer);
    // No object taken from the answer and an object with no usable field both give nullopt, and
    // summarize treats both as unusable.
    if (!object) return std::nullopt;
    TranscriptSummary summary;
    if (auto overview = object->find("overview"); overview != object->end() && overview->is_string())
        summary.overview = trimmedWhitespaceAndNewlines(overview->get<std::string>());
    summary.keyPoints = strings(*object, "key_points");
    summary.actionItems = strings(*object, "action_items");
    summary.openQuestions = strings(*object, "open_questions");
    // An answer such as {} or one with only unknown keys is rejected here instead of passing as an
    // empty summary.
    if (summary.overview.empty() && summary.keyPoints.empty() && summary.actionItems.empty() &&
        summary.openQuestions.empty())
        return std::nullopt;
    return summary;
}

TranscriptSummary TranscriptSummarizer::summarize(const Transcript& transcript, const LLMClient& client,
                                                  std::stop_token stop) {
    const std::string message = preparedText(transcript);
    // The text is empty when there are no segments, or a single one with no speaker and no text;
    // then no request is made.
    if (message.empty()) return TranscriptSummary{};
    // The stop token is passed to the client, and errors thrown by complete propagate unchanged to
    // the caller.
    const std::string answer = client.complete(systemPrompt(), message, 0.2, stop);
    auto summary = parse(answer);
    if (!summary)
        throw LLMError::malformedResponse("ожидался JSON с полями overview, key_points, action_items, open_questions");
    log("Саммари: " + std::to_string(summary->keyPoints.size()) + " тезисов, " +
        std::to_string(summary->actionItems.size()) + " задач");
    // Moving out of the optional hands over the lists without copying them.
    return std::move(*summary);
}

}  // namespace lorvane
