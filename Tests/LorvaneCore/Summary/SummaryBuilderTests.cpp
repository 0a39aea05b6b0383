/*
 * Tests how a summary is built from a transcript. This covers the system prompt and numbered
 * paragraph text that are sent, quote verification, polishing, renumbering and signing, and the
 * two-pass route for long transcripts. Up to 60000 characters the text goes out in one request.
 * Beyond that, the numbered text is split at blank lines into parts, the parts are asked in
 * parallel, and one more request merges their answers. Scripted clients answer in order and record
 * each call, while the two-pass fixture uses a fake chat server and a real client so that
 * concurrency and HTTP failures can be observed.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/FakeChatServer.h"
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "Transcript/TranscriptFixtures.h"

#include <future>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::FakeChatServer;
using lorvane::testing::llmErrorOf;
using lorvane::testing::ScriptedLLMClient;
using lorvane::testing::transcriptOfParagraphs;
using BlockKind = StructuredSummary::Block::Kind;

namespace {

// A thematic template whose quotes can be switched off. Its prompt is just «PROMPT», which makes
// the pieces appended to the system prompt easy to compare.
SummaryTemplate digest(bool wantsQuotes = true) {
    return SummaryTemplate("digest", "Разбор", "Связный разбор", 4, "PROMPT", {}, wantsQuotes,
                           SummaryTemplate::Layout::thematic);
}

// A rubrics template with a single rubric, decisions.
SummaryTemplate meeting() {
    return SummaryTemplate("meeting", "Планёрка", "", 6, "PROMPT", {{"decisions", "Решили", true}}, true,
                           SummaryTemplate::Layout::rubrics);
}

// S1 is named "Анна" in the transcript; S2 has no name; paragraph 2 has no speaker.
Transcript fourParagraphs() {
    return transcriptOfParagraphs({{"S1", "Доброе утро коллеги"},
                                   {"S2", "Мы выпустим релиз в пятницу"},
                                   {std::nullopt, "Тишина"},
                                   {"S2", "Сроки горят"}},
                                  {{"S1", "Анна"}});
}

// One paragraph whose numbered line ("[0] " + the word) has `characters` characters.
Transcript oneParagraphOf(size_t characters) {
    // The four characters taken off are the «[0] » prefix of the numbered line, so characters must
    // be at least 4.
    return transcriptOfParagraphs({{std::nullopt, std::string(characters - 4, 'a')}});
}

// Runs on the test's thread: the build needs no main queue.
SummaryBuilder::Built build(const Transcript& transcript, const SummaryTemplate& summaryTemplate,
                            const LLMClient& client, UserProfile profile = {},
                            SummaryBlocks blocks = {SummaryBlocks::standard}) {
    // Passes an empty second argument and the given blocks, and the model name is stored on the
    // summary as given.
    return SummaryBuilder::build(transcript, summaryTemplate, profile, {}, blocks, client, "deepseek-chat");
}

// Holds five raw quotes in all, two at the top level and three in section bodies. Only «мы
// выпустим релиз» in paragraph 1 and «доброе утро коллеги» in paragraph 0 exist in the transcript,
// and S9 is not a speaker there.
const char* const ANSWER = R"({"overview": "Итог",
  "quotes": [{"text": "мы выпустим релиз", "paragraph": 1}, {"text": "нет такой цитаты вообще", "paragraph": 0}],
  "sections": [
    {"title": "Старт", "paragraph": 1, "body": [
       {"type": "quote", "text": "доброе утро коллеги", "paragraph": 0},
       {"type": "quote", "text": "выдуманная цитата здесь", "paragraph": 3},
       {"text": "Абзац"}]},
    {"title": "Финал", "paragraph": 2, "body": [{"type": "quote", "text": "нет такой цитаты вообще", "paragraph": 3}]},
    {"title": "Вне", "paragraph": 40, "body": [{"text": "x"}]}],
  "checklist": [{"group": "Анна", "items": [{"text": "Счёт"}]}],
  "speakers": {"S2": "Марк", "S1": "Ольга", "S9": "Никто"}})";

// The settings file asks for other blocks than the builds do: only what a build is given counts.
class SummaryBuilderTest : public ::testing::Test {
protected:
    // The settings ask for tags only during each test and go back to standard afterwards. A build
    // that read the settings would therefore differ from one that uses the blocks it is given.
    void SetUp() override { Settings::shared().setSummaryBlocks(SummaryBlocks{SummaryBlocks::tags}); }
    void TearDown() override { Settings::shared().setSummaryBlocks(SummaryBlocks{SummaryBlocks::standard}); }
};

}  // namespace

TEST_F(SummaryBuilderTest, ATranscriptWithoutParagraphsSendsNothing) {
    ScriptedLLMClient client;
    auto error = llmErrorOf([&] { build(transcriptOfParagraphs({}), digest(), client); });
    ASSERT_TRUE(error);
    // The build fails before any request when there is no text.
    EXPECT_STREQ(error->what(), "Не удалось разобрать ответ модели: в записи нет текста");
    EXPECT_TRUE(client.calls().empty());
}

TEST_F(SummaryBuilderTest, PromptAndNumberedParagraphs) {
    // The standard blocks with the quotes bit cleared.
    const SummaryBlocks withoutQuotes{SummaryBlocks::standard & ~SummaryBlocks::quotes};
    const UserProfile profile{"Инженер", "", {}, ""};
    ScriptedLLMClient client;
    client.setResponder([](const auto&) { return std::string(R"({"overview": "Итог"})"); });
    Transcript transcript = fourParagraphs();
    // Paragraph 0 holds words 0–2, paragraph 1 words 3–7 and paragraph 2 word 8, so range 9–10 is
    // all of paragraph 3. The polished layer's text replaces it in the user message.
    transcript.applyPolishedLayer({PolishedSpan{WordRange(9, 10), "Сроки горят!", "m", 2, transcript.createdAt()}});

    build(transcript, digest(), client, profile, withoutQuotes);
    build(transcript, meeting(), client, profile, withoutQuotes);
    build(transcriptOfParagraphs({{"S1", "Один говорящий"}}), digest(), client, {}, withoutQuotes);

    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 3u);
    const std::string speakers =
        "\n\nВ тексте говорящие помечены как S1, S2. Добавь в ответ поле \"speakers\" — объект вида {\"S1\": null, "
        "\"S2\": null}, где вместо null стоит имя человека, ЕСЛИ оно прозвучало в записи (к нему обратились, он "
        "представился, его назвали). Имя в той форме, в какой его называют: «Светлана», «Марк Петрович». Не угадывай "
        "и не выдумывай: не уверен — оставь null. Роль вместо имени («заказчик», «клиент») не подходит — это не имя.";
    const std::string aboutTheUser = "\n\nЧто полезно знать о записи:\nРод занятий: Инженер.";
    // A thematic build without quotes appends the exclusion line. The speaker request lists S1 and
    // S2, the transcript's speaker ids, even though S1 already has a name, and the profile adds
    // the occupation.
    EXPECT_EQ(calls[0].system, "PROMPT\n\nВ этот раз: не вставляй цитаты (\"quote\")." + speakers + aboutTheUser);
    EXPECT_EQ(calls[1].system, "PROMPT" + speakers + aboutTheUser) << "no exclusions for rubrics";
    // With one speaker and an empty profile, only the exclusion is appended.
    EXPECT_EQ(calls[2].system, "PROMPT\n\nВ этот раз: не вставляй цитаты (\"quote\").") << "one speaker: no request";
    // Paragraphs are numbered from zero and joined by blank lines. S1 shows its name, S2 shows its
    // id, and the paragraph without a speaker has no label.
    EXPECT_EQ(calls[0].user,
              "[0] Анна: Доброе утро коллеги\n\n[1] S2: Мы выпустим релиз в пятницу\n\n[2] Тишина\n\n[3] Сроки горят!");
    EXPECT_EQ(calls[0].temperature, 0.2);
}

TEST_F(SummaryBuilderTest, QuotesAreCheckedPolishedRenumberedAndSigned) {
    ScriptedLLMClient client;
    // The first scripted answer is the summary, and the second is the polishing reply.
    client.answer(ANSWER);
    client.answer(R"({"quotes": ["Мы выпустим релиз!", "Доброе утро, коллеги."]})");
    LogCapture log;
    const auto built = build(fourParagraphs(), digest(), client);
    const StructuredSummary& summary = built.summary;

    ASSERT_EQ(summary.quotes.size(), 2u);
    // The quote carries the transcript's capitalization, not the model's lowercase text.
    EXPECT_EQ(summary.quotes[0].text, "Мы выпустим релиз");
    EXPECT_EQ(summary.quotes[0].polished, "Мы выпустим релиз!");
    EXPECT_EQ(summary.quotes[0].speaker, "Марк") << "a raw id gets the accepted name";
    EXPECT_EQ(summary.quotes[1].speaker, "Анна") << "the transcript's own name stays";
    // Polishing sends the verified quotes in their new order, using the transcript's words.
    EXPECT_EQ(client.calls()[1].user, "0. Мы выпустим релиз\n1. Доброе утро коллеги");

    ASSERT_EQ(summary.sections.size(), 3u);
    const auto& start = summary.sections[0];
    ASSERT_EQ(start.body.size(), 2u);
    // The verified body quote had raw index 2, after the two top-level quotes. It becomes 1 once
    // the unfound top-level quote is gone, and the made-up quote before «Абзац» is removed from
    // the body.
    EXPECT_EQ(start.body[0].quoteIndex(), 1);
    EXPECT_EQ(start.body[1].kind(), BlockKind::paragraph);
    // Paragraph 1 starts at word 3 and paragraph 2 at word 8, and this fixture gives them 3.0 and
    // 8.0. Paragraph 40 does not exist and gets no time.
    EXPECT_EQ(start.startSeconds, 3.0);
    EXPECT_TRUE(summary.sections[1].body.empty()) << "an emptied section stays";
    EXPECT_EQ(summary.sections[1].startSeconds, 8.0);
    EXPECT_EQ(summary.sections[2].startSeconds, std::nullopt);

    EXPECT_EQ(summary.templateID, "digest");
    EXPECT_EQ(summary.templateTitle, "Разбор");
    EXPECT_EQ(summary.model, "deepseek-chat");
    EXPECT_EQ(summary.promptVersion, 4);
    EXPECT_EQ(summary.overview, "Итог");
    // S9 is not a speaker in the transcript, so it is left out of the accepted names.
    EXPECT_EQ(built.speakerNames, (std::map<std::string, std::string>{{"S1", "Ольга"}, {"S2", "Марк"}}));
    // The log counts each section's remaining blocks, verified quotes out of all raw ones,
    // checklist groups and the accepted names.
    EXPECT_TRUE(log.contains(
        "Конспект «Разбор»: Старт — 2, Финал — 0, Вне — 1, цитат 2 из 5, чек-лист 1, имена: S1 — Ольга, S2 — Марк"));

    ScriptedLLMClient noQuotes;
    noQuotes.answer(ANSWER);
    LogCapture second;
    // With quotes off, the same answer gives no quotes and every quote block is stripped, so
    // «Старт» keeps only its paragraph. The raw count of five still shows in the log.
    const auto without = build(fourParagraphs(), digest(false), noQuotes);
    EXPECT_TRUE(without.summary.quotes.empty());
    EXPECT_EQ(noQuotes.calls().size(), 1u) << "nothing to polish";
    for (const auto& section : without.summary.sections)
        for (const auto& block : section.body) EXPECT_NE(block.kind(), BlockKind::quote);
    EXPECT_TRUE(second.contains(
        "Конспект «Разбор»: Старт — 1, Финал — 0, Вне — 1, цитат 0 из 5, чек-лист 1, имена: S1 — Ольга, S2 — Марк"));

    ScriptedLLMClient rubricClient;
    rubricClient.answer(R"({"overview": "Итог"})");
    LogCapture third;
    build(fourParagraphs(), meeting(), rubricClient);
    // No rubric has items, so the section list in the log is empty and nothing comes before the
    // comma.
    EXPECT_TRUE(third.contains("Конспект «Планёрка»: , цитат 0 из 0"));
}

TEST_F(SummaryBuilderTest, AnUnusableAnswerIsAMalformedResponse) {
    ScriptedLLMClient client;
    client.answer(R"({"tags": ["a"]})");
    auto error = llmErrorOf([&] { build(fourParagraphs(), digest(), client); });
    ASSERT_TRUE(error);
    // Tags alone make no usable answer, so the build raises a malformed-response error with this
    // reason.
    EXPECT_EQ(error->kind(), LLMError::Kind::malformedResponse);
    EXPECT_EQ(error->reason(), "ожидался JSON с полями overview и разделами шаблона");
}

TEST_F(SummaryBuilderTest, SixtyThousandCharactersGoInOneRequest) {
    ScriptedLLMClient client;
    client.setResponder([](const auto&) { return std::string(R"({"overview": "Итог"})"); });
    // At 60000 characters the text fits in one request. Nothing is appended to the system prompt,
    // since one paragraph without a speaker needs no speaker request.
    build(oneParagraphOf(60000), digest(), client);
    ASSERT_EQ(client.calls().size(), 1u);
    EXPECT_EQ(client.calls()[0].system, "PROMPT");

    // One character more: the two-pass road, with one part (it cannot be cut) and still a merge.
    LogCapture log;
    ScriptedLLMClient longer;
    longer.answer("первый разбор");
    longer.answer(R"({"overview": "Итог"})");
    // At 60001 characters the single paragraph cannot be cut, so one part is sent. The merge
    // request still follows, with that part's answer as its user text.
    build(oneParagraphOf(60001), digest(), longer);
    const auto calls = longer.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, "PROMPT\n\nЭто часть 1 из 1. Разбери только её; общее описание всей записи не пиши.");
    EXPECT_EQ(calls[0].temperature, 0.2);
    EXPECT_TRUE(calls[1].system.starts_with("PROMPT\n\nТебе дают несколько разборов частей одной записи"));
    EXPECT_EQ(calls[1].user, "первый разбор");
    EXPECT_TRUE(log.contains("Конспект: запись длинная, разбираю 1 часть"));
}

TEST(SummaryBuilderSplit, CutsAtBlankLinesWithoutCountingSeparators) {
    // With a limit of 4 the separators are not counted: «aa» and «bb» make 4 characters and share
    // a part, and «cc» starts the next one.
    EXPECT_EQ(SummaryBuilder::split("aa\n\nbb\n\ncc", 4), (std::vector<std::string>{"aa\n\nbb", "cc"}));
    // A piece longer than the limit stays whole in its own part.
    EXPECT_EQ(SummaryBuilder::split("aaaaa\n\nb", 3), (std::vector<std::string>{"aaaaa", "b"}));
    EXPECT_EQ(SummaryBuilder::split("ёё\n\nжж", 4), (std::vector<std::string>{"ёё\n\nжж"})) << "characters, not bytes";
    EXPECT_EQ(SummaryBuilder::split("a\n\n\n\nb", 10), (std::vector<std::string>{"a\n\n\n\nb"})) << "empty pieces kept";
    // Empty input gives no parts.
    EXPECT_TRUE(SummaryBuilder::split("", 10).empty());
}

class SummaryBuilderTwoPassTest : public SummaryBuilderTest {
protected:
    lorvane::testing::WithoutProxies withoutProxies;
    FakeChatServer server;
    // A real client pointed at the fake server, so requests go over HTTP and replies can be held,
    // delayed or failed.
    OpenAICompatibleClient client{*LLMConfiguration::make(server.endpoint(), "m", "sk")};
    // Three numbered paragraphs of 30004 characters: no two fit in one part.
    Transcript longTranscript = transcriptOfParagraphs({{std::nullopt, std::string(30000, 'a')},
                                                        {std::nullopt, std::string(30000, 'b')},
                                                        {std::nullopt, std::string(30000, 'c')}});

    static std::string systemOf(const FakeChatServer::Request& request) {
        // The system prompt is the first message of the request body, and the user text the
        // second.
        return nlohmann::json::parse(request.body).at("messages").at(0).at("content");
    }
    static std::string userOf(const FakeChatServer::Request& request) {
        return nlohmann::json::parse(request.body).at("messages").at(1).at("content");
    }
};

TEST_F(SummaryBuilderTwoPassTest, PartsAreAskedAllAtOnceThenMerged) {
    // Part requests are recognized by «Это часть ». The part number sits 18 bytes later, because
    // the three- and five-letter Cyrillic words take two bytes per letter, plus two spaces. Part
    // replies are held until released, and the merge request gets the final answer.
    server.setResponder([](const FakeChatServer::Request& request) {
        const std::string system = systemOf(request);
        const auto at = system.find("Это часть ");
        if (at == std::string::npos) return FakeChatServer::Reply::content(R"({"overview": "Итог"})");
        FakeChatServer::Reply reply = FakeChatServer::Reply::content("разбор " + system.substr(at + 18, 1));
        reply.hold = true;
        return reply;
    });
    LogCapture log;
    auto result = std::async(std::launch::async, [&] { return build(longTranscript, digest(), client); });
    // This is true only if all three part requests are in flight at once, which shows they were
    // sent in parallel. Releasing them lets the build go on to the merge.
    const bool allAtOnce = server.waitForInFlight(3);
    server.release();
    EXPECT_EQ(result.get().summary.overview, "Итог");
    EXPECT_TRUE(allAtOnce);
    EXPECT_TRUE(log.contains("Конспект: запись длинная, разбираю 3 части"));

    const auto requests = server.requests();
    // Three part requests and one merge.
    ASSERT_EQ(requests.size(), 4u);
    std::set<std::string> suffixes;
    // The part requests may arrive in any order, hence the set, and substr(6) drops «PROMPT».
    for (size_t i = 0; i < 3; ++i) suffixes.insert(systemOf(requests[i]).substr(6));
    EXPECT_EQ(suffixes, (std::set<std::string>{
                            "\n\nЭто часть 1 из 3. Разбери только её; общее описание всей записи не пиши.",
                            "\n\nЭто часть 2 из 3. Разбери только её; общее описание всей записи не пиши.",
                            "\n\nЭто часть 3 из 3. Разбери только её; общее описание всей записи не пиши.",
                        }));
    // The merge joins the part answers in part order, with a line of three dashes between blank
    // lines.
    EXPECT_EQ(userOf(requests[3]), "разбор 1\n\n---\n\nразбор 2\n\n---\n\nразбор 3");
}

TEST_F(SummaryBuilderTwoPassTest, AFailedPartStopsTheOthersAndSendsNoMerge) {
    // Part 2 fails at once with 503, while the other parts would take a minute to answer.
    server.setResponder([](const FakeChatServer::Request& request) {
        if (systemOf(request).find("Это часть 2 из 3") != std::string::npos)
            return FakeChatServer::Reply::raw(503, "busy");
        FakeChatServer::Reply slow = FakeChatServer::Reply::content("разбор");
        slow.delay = std::chrono::seconds(60);
        return slow;
    });
    auto error = llmErrorOf(
        [&] { SummaryBuilder::build(longTranscript, digest(), {}, {}, {SummaryBlocks::standard}, client, "m"); });
    ASSERT_TRUE(error);
    // The build's error is the failed part's HTTP error, status included.
    EXPECT_EQ(error->kind(), LLMError::Kind::http);
    EXPECT_EQ(error->status(), 503);
    // The other parts may have been stopped before they went out; no merge goes out.
    for (const auto& request : server.requests())
        EXPECT_NE(systemOf(request).find("Это часть "), std::string::npos) << "a merge request was sent";
}
