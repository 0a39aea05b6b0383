/*
 * Tests TranscriptPolisher, which splits a transcript's paragraphs into chunks of twenty and sends
 * each chunk to an LLM client as numbered "[[n]] text" blocks, with a fixed system prompt at
 * temperature 0. It parses the numbered answer back and keeps an edited paragraph only when its
 * word tally stays within limits. The helpers build transcripts of four-word paragraphs and a
 * responder that echoes every sent paragraph with a full stop, so the tests can check chunking,
 * progress fractions, spans, the report and the log lines. Other tests call parse, wordTally and
 * wordsSurvived directly. Further cases cover empty input, rejected paragraphs, client failure,
 * cancellation and the response cache keyed by model name.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/FakeChatServer.h"
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/LLM/LLMResponseCache.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Polishing/TranscriptPolisher.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Transcript/TranscriptFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::ScriptedLLMClient;
using lorvane::testing::transcriptOfParagraphs;
using Call = ScriptedLLMClient::Call;

namespace {

// n paragraphs "абзац номер k текст".
Transcript paragraphs(size_t count) {
    // Every paragraph has four words and no speaker, so paragraph k covers words 4k to 4k+3; for
    // example, paragraph 40 covers 160 to 163, as the first test checks.
    std::vector<lorvane::testing::ParagraphText> texts;
    for (size_t k = 0; k < count; ++k) texts.push_back({std::nullopt, "абзац номер " + std::to_string(k) + " текст"});
    return transcriptOfParagraphs(texts);
}

// The paragraphs sent in one request, in order.
std::vector<std::string> sentTexts(const std::string& user) {
    std::vector<std::string> texts;
    // Each "]] " starts one paragraph's text, and the search resumes just past it. Text that
    // itself held "]] " would be counted as an extra paragraph.
    for (size_t at = user.find("]] "); at != std::string::npos; at = user.find("]] ", at + 3)) {
        // A paragraph runs up to the next "\n\n[[" separator, or to the end for the last one; for
        // example, "[[1]] a\n\n[[2]] b" yields {"a", "b"}.
        const size_t end = user.find("\n\n[[", at);
        texts.push_back(user.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
    }
    return texts;
}

// Echoes every paragraph with a full stop and a capital-free edit (words unchanged).
std::string echo(const Call& call) {
    // The leading "Вот:\n" is prose before the first marker, which parse must skip. Numbering
    // restarts at 1, the same as in the request. Only a full stop is added, so no words are lost
    // or added and every paragraph passes the word check.
    const auto texts = sentTexts(call.user);
    std::string answer = "Вот:\n";
    for (size_t i = 0; i < texts.size(); ++i) answer += "[[" + std::to_string(i + 1) + "]] " + texts[i] + ".\n\n";
    return answer;
}

// Collects the texts of the polished layer in span order, for comparing whole layers.
std::vector<std::string> polishedTexts(const Transcript& transcript) {
    std::vector<std::string> texts;
    for (const auto& span : transcript.polished()) texts.push_back(span.text);
    return texts;
}

}  // namespace

// 41 paragraphs make chunks of 20, 20 and 1, so the client is called three times.
TEST(TranscriptPolisher, SendsChunksOfTwentyAndRecordsTheModelInEverySpan) {
    ScriptedLLMClient client;
    client.setResponder(echo);
    LLMResponseCache cache;
    std::vector<double> fractions;
    LogCapture log;
    const auto result = TranscriptPolisher::polish(
        paragraphs(41), client, "model-x", [&](double fraction) { fractions.push_back(fraction); }, {}, cache);

    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(sentTexts(calls[0].user).size(), 20u);
    EXPECT_EQ(sentTexts(calls[1].user).size(), 20u);
    // A one-paragraph chunk has no separator, and its marker restarts at 1 even though the
    // paragraph is the 41st overall.
    EXPECT_EQ(calls[2].user, "[[1]] абзац номер 40 текст");
    EXPECT_TRUE(calls[0].user.starts_with("[[1]] абзац номер 0 текст\n\n[[2]] абзац номер 1 текст\n\n[[3]] "));
    EXPECT_EQ(calls[0].system, TranscriptPolisher::systemPrompt());
    EXPECT_EQ(calls[0].temperature, 0);
    // The model name goes only to the client and into the spans, never into the request text.
    EXPECT_EQ(calls[0].user.find("model-x"), std::string::npos);
    // Progress is reported once per finished chunk, as the number of finished chunks over the
    // total: 1/3, 2/3, then 1.
    EXPECT_EQ(fractions, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    ASSERT_EQ(result.transcript.polished().size(), 41u);
    for (const auto& span : result.transcript.polished()) {
        EXPECT_EQ(span.model, "model-x");
        EXPECT_EQ(span.promptVersion, 2);
    }
    EXPECT_EQ(result.transcript.polished()[40].text, "абзац номер 40 текст.");
    EXPECT_EQ(result.transcript.polished()[40].wordRange, WordRange(160, 163));
    // Read together with the rejection test below, the five numbers are: chunks sent, chunks
    // skipped whole, paragraphs, paragraphs polished, paragraphs left as original.
    EXPECT_EQ(result.report, (PolishingReport{3, 0, 41, 41, 0}));
    EXPECT_TRUE(result.report.everythingAccepted());
    // When nothing is rejected, only the summary line is logged, with no part about originals
    // kept.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Причёсывание: поправлено 41 из 41 абзаца"});
}

TEST(TranscriptPolisher, SystemPromptHasItsSixteenLines) {
    const std::string& prompt = TranscriptPolisher::systemPrompt();
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on '\n'. The piece after the last newline is pushed separately, so a trailing newline
    // would add an empty seventeenth line and fail the count.
    for (size_t end; (end = prompt.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(prompt.substr(start, end - start));
    lines.push_back(prompt.substr(start));
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0],
              "Ты редактор расшифровок устной речи. Тебе дают абзацы, распознанные системой автоматического "
              "распознавания речи. Каждый абзац начинается с маркера вида [[3]].");
    // Blank lines at these positions separate the prompt's sections.
    EXPECT_TRUE(lines[1].empty() && lines[6].empty() && lines[14].empty());
    EXPECT_EQ(lines[7], "Категорически запрещено:");
    EXPECT_TRUE(lines[15].ends_with("Ничего, кроме абзацев с маркерами, в ответе быть не должно."));
}

TEST(TranscriptPolisher, ParsesNumberedParagraphs) {
    struct Case {
        const char* name;
        std::string answer;
        size_t expecting;
        std::optional<std::vector<std::string>> expected;
    };
    using Texts = std::vector<std::string>;
    // The cases fix the parsing rules. Prose before the first marker is dropped. A marker may
    // stand alone on its line with the text below it. Text is trimmed. CR and U+2028 count as line
    // ends, and "[[+2]]" is read as 2. A repeated number keeps its last text. Markers with
    // letters, nothing, or a space inside stay part of the text. A gap, a start at zero, a count
    // other than `expecting`, an empty paragraph, or no markers at all yields nullopt.
    const Case cases[] = {
        {"plain", "[[1]] Первый.\n\n[[2]] Второй.", 2, Texts{"Первый.", "Второй."}},
        {"prose before", "Вот текст:\n[[1]] Первый.\n[[2]] Второй.", 2, Texts{"Первый.", "Второй."}},
        {"marker alone", "[[1]]\nпервая строка\nвторая строка\n\n  [[2]]  Второй.  ", 2,
         Texts{"первая строка\nвторая строка", "Второй."}},
        {"other line ends", "[[1]] a\r\nb\u2028[[+2]] c", 2, Texts{"a\n\nb", "c"}},
        {"duplicate keeps the later", "[[1]] раз\n[[2]] два\n[[1]] снова", 2, Texts{"снова", "два"}},
        {"not markers", "[[1]] a\n[[x]] b\n[[]] c\n[[ 2]] d", 1, Texts{"a\n[[x]] b\n[[]] c\n[[ 2]] d"}},
        {"skipped number", "[[1]] a\n[[3]] c", 2, std::nullopt},
        {"from zero", "[[0]] a\n[[1]] b", 2, std::nullopt},
        {"extra number", "[[1]] a\n[[2]] b\n[[3]] c", 2, std::nullopt},
        {"empty paragraph", "[[1]] a\n[[2]]\n   \n", 2, std::nullopt},
        {"no markers", "Первый.\n\nВторой.", 2, std::nullopt},
    };
    // expected is an optional, so a nullopt result is compared as such and not as an empty list.
    for (const Case& c : cases) EXPECT_EQ(TranscriptPolisher::parse(c.answer, c.expecting), c.expected) << c.name;
}

TEST(TranscriptPolisher, WordTallyDecidesWhatSurvives) {
    auto words = [](size_t count, const char* stem) {
        std::string text;
        // Words are numbered distinctly ("w0 w1 ..."), so a shorter candidate loses exactly its
        // tail words and a suffix adds only new ones.
        for (size_t i = 0; i < count; ++i) text += (i ? " " : "") + std::string(stem) + std::to_string(i);
        return text;
    };
    const std::string forty = words(40, "w");
    struct Case {
        std::string original;
        std::string candidate;
        WordTally tally;
        bool survived;
    };
    // The tally reads as {lost, added, words in the original}. The cases pin the limits: 2 lost of
    // 40 survives but 3 does not, 1 added to 10 survives but 2 do not, and 1 lost plus 1 added of
    // 3 survives. Case, ё versus е, and punctuation do not count as changes. An original with no
    // words lets any candidate survive.
    const Case cases[] = {
        {forty, words(38, "w"), {2, 0, 40}, true},
        {forty, words(37, "w"), {3, 0, 40}, false},
        {words(10, "w"), words(10, "w") + " extra", {0, 1, 10}, true},
        {words(10, "w"), words(10, "w") + " extra more", {0, 2, 10}, false},
        {"раз два три", "раз два пять", {1, 1, 3}, true},
        {"Ёлка, «стоит» — ДА!", "елка стоит да", {0, 0, 3}, true},
        {"...", "что угодно", {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptPolisher::wordTally(c.original, c.candidate), c.tally) << c.candidate;
        EXPECT_EQ(TranscriptPolisher::wordsSurvived(c.original, c.candidate), c.survived) << c.candidate;
    }
}

TEST(TranscriptPolisher, RejectionsAreCountedAndLogged) {
    // 25 paragraphs: the first chunk has one paragraph that lost too many
    // words, the second chunk's answer lacks a marker.
    std::vector<lorvane::testing::ParagraphText> texts;
    // Every paragraph has seven words, so the 25 paragraphs make one chunk of 20 and one of 5.
    for (size_t k = 0; k < 25; ++k)
        texts.push_back({std::nullopt, "один два три четыре пять шесть " + std::to_string(k)});
    const Transcript transcript = transcriptOfParagraphs(texts);
    ScriptedLLMClient client;
    client.setResponder([](const Call& call) {
        auto sent = sentTexts(call.user);
        std::string answer;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Only the second chunk has five paragraphs. Its fifth marker is dropped, so parse
            // finds 4 of 5 and the whole chunk falls back.
            if (sent.size() == 5 && i == 4) break;  // the second chunk loses its last marker
            // In the first chunk, paragraph 5 becomes "один два", which loses 5 of its 7 words and
            // is rejected on its own.
            answer += "[[" + std::to_string(i + 1) + "]] " + (i == 4 ? std::string("один два") : sent[i]) + "\n";
        }
        return answer;
    });
    LogCapture log;
    LLMResponseCache cache;
    const auto result = TranscriptPolisher::polish(transcript, client, "m", {}, {}, cache);
    // 2 chunks with 1 skipped; of the 25 paragraphs, 20 − 1 = 19 are polished, and 1 + 5 = 6 keep
    // their original text.
    EXPECT_EQ(result.report, (PolishingReport{2, 1, 25, 19, 6}));
    EXPECT_FALSE(result.report.everythingAccepted());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Причёсывание: кусок 1, абзац 5: из 7 слов потеряно 5, дописано 0 — оставлен оригинал",
                  "Причёсывание: кусок 2 из 2 пропущен целиком — в ответе не нашлось 5 абзацев с "
                  "маркерами",
                  "Причёсывание: поправлено 19 из 25 абзацев, оставлено исходными 6",
              }));
    // Rejected and skipped paragraphs get no span, so the layer holds only the 19 accepted ones.
    EXPECT_EQ(result.transcript.polished().size(), 19u);

    // Eleven paragraphs take "абзацев".
    ScriptedLLMClient eleven;
    eleven.setResponder(echo);
    LogCapture elevenLog;
    // The log's noun follows Russian plural rules: 41 takes one form, 11 another.
    TranscriptPolisher::polish(paragraphs(11), eleven, "m", {}, {}, cache);
    EXPECT_EQ(elevenLog.messages(), std::vector<std::string>{"Причёсывание: поправлено 11 из 11 абзацев"});
}

TEST(TranscriptPolisher, EmptyTranscriptsFailuresStopsAndEarlierPolish) {
    LLMResponseCache cache;
    ScriptedLLMClient silent;
    LogCapture log;
    // An empty transcript yields the default report with no calls and no log line.
    const auto empty = TranscriptPolisher::polish(transcriptOfParagraphs({}), silent, "m", {}, {}, cache);
    EXPECT_EQ(empty.report, PolishingReport{});
    EXPECT_TRUE(silent.calls().empty());
    EXPECT_TRUE(log.messages().empty());

    // A paragraph polished before and rejected now loses its polished text.
    Transcript before = paragraphs(2);
    // A PolishedSpan is built from a word range, text, model, prompt version and time; these two
    // cover both four-word paragraphs.
    before.applyPolishedLayer({PolishedSpan{WordRange(0, 3), "Старый вариант.", "old", 2, before.createdAt()},
                               PolishedSpan{WordRange(4, 7), "Тоже старый.", "old", 2, before.createdAt()}});
    ScriptedLLMClient partly;
    // Paragraph 1 only gains "!", so it is accepted. Paragraph 2 loses all its words and is
    // rejected.
    partly.answer("[[1]] абзац номер 0 текст!\n[[2]] совсем другое");
    const auto after = TranscriptPolisher::polish(before, partly, "m", {}, {}, cache);
    // The rejected paragraph does not keep its older polished span; it drops out of the layer.
    EXPECT_EQ(polishedTexts(after.transcript), std::vector<std::string>{"абзац номер 0 текст!"});
    // polish returns a new transcript and leaves its argument untouched.
    EXPECT_EQ(polishedTexts(before).size(), 2u) << "the given transcript is left as it was";

    // A failure on chunk 2 ends the polish with that same error.
    ScriptedLLMClient failing;
    failing.setResponder(echo);
    // The scripted answer holds only one paragraph, while the first chunk of 30 has 20, so that
    // chunk falls back without an error. The queued failure then ends the polish.
    failing.answer(echo({"", "[[1]] абзац номер 0 текст", 0}));
    failing.failWith(LLMError::http(429, "slow"));
    auto error =
        lorvane::testing::llmErrorOf([&] { TranscriptPolisher::polish(paragraphs(30), failing, "m2", {}, {}, cache); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), 429);

    std::stop_source stop;
    // A stop requested before the call makes polish throw CancellationError without sending any
    // request.
    stop.request_stop();
    ScriptedLLMClient neverAsked;
    EXPECT_THROW(TranscriptPolisher::polish(paragraphs(3), neverAsked, "m3", {}, stop.get_token(), cache),
                 platform::CancellationError);
    EXPECT_TRUE(neverAsked.calls().empty());
}

TEST(TranscriptPolisher, ARepeatedPolishIsAnsweredFromTheCache) {
    lorvane::testing::WithoutProxies withoutProxies;
    lorvane::testing::FakeChatServer server;
    server.setResponder([](const lorvane::testing::FakeChatServer::Request& request) {
        // messages[1] is the user message of the chat request, which holds the numbered
        // paragraphs.
        const auto user = nlohmann::json::parse(request.body).at("messages").at(1).at("content").get<std::string>();
        return lorvane::testing::FakeChatServer::Reply::content(echo({"", user, 0}));
    });
    // The real HTTP client is used here, so the server's request count shows whether the cache
    // answered.
    OpenAICompatibleClient client(*LLMConfiguration::make(server.endpoint(), "model-x", std::nullopt));
    LLMResponseCache cache;
    // 25 paragraphs make chunks of 20 and 5, so there are two requests.
    const auto first = TranscriptPolisher::polish(paragraphs(25), client, "model-x", {}, {}, cache);
    EXPECT_EQ(server.requestCount(), 2u);
    const auto second = TranscriptPolisher::polish(paragraphs(25), client, "model-x", {}, {}, cache);
    EXPECT_EQ(server.requestCount(), 2u) << "no request the second time";
    EXPECT_EQ(polishedTexts(second.transcript), polishedTexts(first.transcript));
    // The same text under another model name misses the cache, so both chunks are requested again.
    TranscriptPolisher::polish(paragraphs(25), client, "model-y", {}, {}, cache);
    EXPECT_EQ(server.requestCount(), 4u) << "another model name is another key";
}
