/*
 * Covers the three steps of TranscriptSummarizer. preparedText turns a transcript into the user
 * message. parse reads the model's JSON answer into overview, key points, action items and open
 * questions. summarize sends one request through an LLM client and logs the counts.
 * ScriptedLLMClient supplies canned answers and records each call.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Summary/TranscriptSummarizer.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Transcript/TranscriptFixtures.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::ScriptedLLMClient;
using lorvane::testing::transcriptOfParagraphs;

// A speaker prefix appears only when the speaker differs from the last one named. The unattributed
// "три" does not reset it, so "четыре" by A again has none. B is shown by its name, Борис.
TEST(TranscriptSummarizer, SpeakerPrefixesAndTheCutMiddle) {
    const Transcript transcript = transcriptOfParagraphs(
        {{"A", "раз"}, {"A", "два"}, {std::nullopt, "три"}, {"A", "четыре"}, {"B", "пять"}}, {{"B", "Борис"}});
    EXPECT_EQ(TranscriptSummarizer::preparedText(transcript), "A: раз\n\nдва\n\nтри\n\nчетыре\n\nБорис: пять");

    // A text of length 60000 passes whole. One more character and only the first and last 30000
    // remain, joined by a marker about the skipped middle.
    const Transcript exact = transcriptOfParagraphs({{std::nullopt, std::string(60000, 'a')}});
    EXPECT_EQ(TranscriptSummarizer::preparedText(exact), std::string(60000, 'a'));
    const Transcript longer =
        transcriptOfParagraphs({{std::nullopt, std::string(30000, 'a') + std::string(30001, 'b')}});
    EXPECT_EQ(TranscriptSummarizer::preparedText(longer),
              std::string(30000, 'a')
                  .append("\n\n[…пропущена середина записи, она слишком длинная для одного запроса…]\n\n")
                  .append(30000, 'b'));
}

TEST(TranscriptSummarizer, ParsesTheFourFields) {
    // Code fences around the object are skipped and the overview is trimmed. Missing lists come
    // back empty.
    auto parsed = TranscriptSummarizer::parse("```json\n{\"overview\": \" Итоги \", \"key_points\": []}\n```");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->overview, "Итоги");
    EXPECT_TRUE(parsed->keyPoints.empty() && parsed->actionItems.empty() && parsed->openQuestions.empty());

    // The object is found inside surrounding prose. List entries are trimmed, non-strings and
    // blanks are dropped, and a list field of the wrong type becomes empty.
    parsed = TranscriptSummarizer::parse(
        R"(Вот итог: {"key_points": [" a ", 5, "", "b"], "action_items": "x", "open_questions": [null, "c"]} Готово.)");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->overview, "");
    EXPECT_EQ(parsed->keyPoints, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(parsed->actionItems.empty());
    EXPECT_EQ(parsed->openQuestions, std::vector<std::string>{"c"});

    // Refused: an object with no usable content ({} or only blanks), text with no valid object,
    // and an array instead of an object.
    for (const char* refused : {"{}", R"({"overview": " ", "key_points": [""]})", "} {", "[]"})
        EXPECT_FALSE(TranscriptSummarizer::parse(refused)) << refused;
}

TEST(TranscriptSummarizer, OneRequestWithoutCacheAndItsFailures) {
    const Transcript transcript = transcriptOfParagraphs({{"A", "раз два"}});
    ScriptedLLMClient client;
    const std::string answer =
        R"({"overview": "o", "key_points": ["1", "2", "3", "4", "5"], "action_items": ["a"], "open_questions": []})";
    client.answer(answer);
    client.answer(answer);
    LogCapture log;
    // Two identical summaries make two calls. Each call sends the fixed system prompt, the
    // prepared text as the user message and temperature 0.2.
    const auto summary = TranscriptSummarizer::summarize(transcript, client);
    TranscriptSummarizer::summarize(transcript, client);
    ASSERT_EQ(client.calls().size(), 2u) << "no cache";
    EXPECT_EQ(client.calls()[0].system, TranscriptSummarizer::systemPrompt());
    EXPECT_EQ(client.calls()[0].user, "A: раз два");
    EXPECT_EQ(client.calls()[0].temperature, 0.2);
    EXPECT_EQ(summary.keyPoints.size(), 5u);
    EXPECT_EQ(log.messages().front(), "Саммари: 5 тезисов, 1 задач");

    ScriptedLLMClient none;
    // An empty transcript returns an empty summary without calling the model.
    EXPECT_TRUE(TranscriptSummarizer::summarize(transcriptOfParagraphs({}), none).isEmpty());
    EXPECT_TRUE(none.calls().empty());

    ScriptedLLMClient unusable;
    // An answer with none of the fields surfaces as an LLM error that names the expected fields.
    unusable.answer("{}");
    auto error = lorvane::testing::llmErrorOf([&] { TranscriptSummarizer::summarize(transcript, unusable); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(),
                 "Не удалось разобрать ответ модели: ожидался JSON с полями overview, key_points, action_items, "
                 "open_questions");

    const std::string& prompt = TranscriptSummarizer::systemPrompt();
    // The prompt's exact shape is checked: 16 line breaks and the JSON example embedded in it.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 16);
    EXPECT_NE(prompt.find("\n{\n  \"overview\": \"два-три предложения: что это за запись и о чём речь\",\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("  \"open_questions\": [\"вопросы, оставшиеся без ответа\"]\n}\n\nПравила:"),
              std::string::npos);
}
