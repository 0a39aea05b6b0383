/*
 * Tests how quotes proposed by the model are checked against a transcript, how proposed speaker
 * names are filtered, how quotes are sent once for polishing, and how raw speaker ids on quotes
 * are replaced by names. The fixture builds eight paragraphs whose word indices run across
 * paragraph boundaries. A found quote therefore carries the transcript's own words, a global word
 * range and the paragraph's speaker label. Verification logs each dropped quote of three or more
 * words. Polishing logs one line per call and keeps the verbatim text on any failure.
 */
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Summary/QuoteVerification.h"
#include "Transcript/TranscriptFixtures.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::ScriptedLLMClient;
using lorvane::testing::transcriptOfParagraphs;
using Quote = StructuredSummary::Quote;

namespace {

// Paragraphs 0…7; the speakers: S1 (named "Анна") in 0–3, S2 (unnamed) in 4–7.
Transcript eightParagraphs() {
    return transcriptOfParagraphs(
        {
            {"S1", "Доброе утро, коллеги."},
            {"S1", "Сегодня обсуждаем релиз."},
            {"S1", "Кстати, ещё про бюджет."},
            {"S1", "И — ещё одно: «Ёлка» стоит."},
            {"S2", "Мы выпустим ЕГО в пятницу, ... точно в пятницу."},
            {"S2", "Сроки горят."},
            {"S2", "Тестов пока мало, тестов пока мало."},
            {"S2", "Последний абзац здесь."},
        },
        {{"S1", "Анна"}});
}

// Collects only the texts of the quotes that verifiedQuotes keeps, for checks that care which
// quotes survive but not where they sit.
std::vector<std::string> verifiedTexts(const std::vector<RawQuote>& raw, const Transcript& transcript) {
    std::vector<std::string> texts;
    for (const auto& quote : QuoteVerification::verifiedQuotes(raw, transcript)) texts.push_back(quote.text);
    return texts;
}

// Builds a quote with an empty word range and a zero start time, for the polishing and signing
// tests, which never look at positions.
Quote quote(std::string text, std::optional<std::string> speaker = std::nullopt) {
    return Quote{std::move(text), WordRange(0, 0), 0, std::move(speaker), std::nullopt};
}

}  // namespace

// The dash stands alone between spaces and normalizes to nothing, so it leaves no word. An е
// followed by a combining diaeresis folds to е, just as Ё does.
TEST(QuoteVerification, NormalFormIgnoresCaseYoAndPunctuation) {
    // Split at U+0020 only: the tab is removed like punctuation and joins its neighbours.
    EXPECT_EQ(QuoteVerification::normalized("  «Ёлка»  СТОИТ,\tвот — е\u0308ж!"),
              (std::vector<std::string>{"елка", "стоитвот", "еж"}));
    // A word made only of punctuation normalizes to the empty string. In the search below such a
    // word breaks a run rather than being skipped.
    EXPECT_EQ(QuoteVerification::normalizedWord("..."), "");
}

TEST(QuoteVerification, LooksInTheNamedParagraphAndItsNeighbours) {
    const Transcript transcript = eightParagraphs();
    LogCapture log;
    // Each entry pairs the paragraph the model named with its text. A quote is looked for only in
    // that paragraph and its two neighbours, and its normalized words must match in order inside
    // one paragraph.
    const std::vector<RawQuote> raw = {
        {5, "сегодня обсуждаем релиз"},     // stands in 1: too far
        {5, "мы выпустим его в пятницу"},   // stands in 4: p − 1
        {0, "ещё одно ёлка стоит"},         // stands in 3: not within 0 and 1
        {0, "доброе УТРО коллеги"},         // p itself
        {1, "Кстати — ещё, про «бюджет»"},  // p + 1
        {99, "последний абзац здесь"},      // far out
        {7, "тестов пока мало"},            // first occurrence in 6
        {4, "горят сроки горят"},           // not in that order
        {5, "сроки горят"},                 // two words: dropped silently
        {4, "в пятницу точно в пятницу"},   // the punctuation-only word "..." breaks the run
        {4, "релиз мы выпустим"},           // spans paragraphs 1 and 4: never found
    };
    // The result keeps the order of the raw list, and source is the index of the raw entry each
    // verified quote came from.
    const auto verified = QuoteVerification::verified(raw, transcript);
    std::vector<size_t> sources;
    for (const auto& entry : verified) sources.push_back(entry.source);
    EXPECT_EQ(sources, (std::vector<size_t>{1, 3, 4, 6}));

    const Quote& friday = verified[0].quote;
    EXPECT_EQ(friday.text, "Мы выпустим ЕГО в пятницу,") << "the transcript's words, not the model's";
    // Paragraphs 0 to 3 hold 3, 3, 4 and 6 space-separated words (the dash counts), so paragraph 4
    // starts at word 16. The five quoted words therefore occupy 16 through 20, and startSeconds
    // equals that first index in this fixture.
    EXPECT_EQ(friday.wordRange, WordRange(16, 20));
    EXPECT_EQ(friday.startSeconds, 16);
    // The speaker is the paragraph's label: the raw id for the unnamed S2, and the name for S1 on
    // the next line.
    EXPECT_EQ(friday.speaker, "S2");
    EXPECT_EQ(verified[1].quote.speaker, "Анна") << "the display label";
    // Paragraph 4 holds nine words (16–24) and paragraph 5 holds two (25–26). Paragraph 6
    // therefore starts at 27, and its first «тестов пока мало» spans 27 to 29.
    EXPECT_EQ(verified[3].quote.wordRange, WordRange(27, 29)) << "the first of two occurrences";

    const auto lines = log.messages();
    // Seven of the eleven entries are dropped, but the two-word «сроки горят» goes without a log
    // line, which leaves six lines.
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "Конспект: цитата «сегодня обсуждаем релиз…» в записи не найдена — отброшена");
    EXPECT_TRUE(log.contains("Конспект: цитата «последний абзац здесь…» в записи не найдена — отброшена"));

    LogCapture longLog;
    // Fourteen characters plus 86 make a hundred, and the log line quotes only the first 40 of
    // them before the ellipsis.
    const std::string hundred = "one two three " + std::string(86, 'x');
    QuoteVerification::verified({{2, hundred}}, transcript);
    EXPECT_EQ(longLog.messages(), (std::vector<std::string>{"Конспект: цитата «" + hundred.substr(0, 40) +
                                                            "…» в записи не найдена — отброшена"}));
    // Paragraph numbers at both ends of the int64 range find nothing, so p − 1 and p + 1 never
    // reach a real paragraph from there.
    EXPECT_TRUE(
        verifiedTexts({{INT64_MAX, "последний абзац здесь"}, {INT64_MIN, "доброе утро коллеги"}}, transcript).empty());
    // With no paragraphs, every entry is dropped.
    EXPECT_TRUE(QuoteVerification::verified(raw, transcriptOfParagraphs({})).empty());
}

TEST(QuoteVerification, AcceptsOnlyUsableNamesForKnownSpeakers) {
    const Transcript transcript = eightParagraphs();
    const std::map<std::string, std::string> proposed = {
        {"S1", "  Марк Петрович  "},
        {"S2", "Марк Петрович"},
        {"S3", "Ольга"},
    };
    // S3 is not a speaker in the transcript and is dropped. Names are trimmed, and two speakers
    // may get the same name.
    EXPECT_EQ(QuoteVerification::acceptedNames(proposed, transcript),
              (std::map<std::string, std::string>{{"S1", "Марк Петрович"}, {"S2", "Марк Петрович"}}));
    // Placeholder words, dash-only or blank names and names over 40 characters are all refused,
    // while exactly 40 characters is accepted.
    for (const std::string& refused :
         {std::string("UNKNOWN"), std::string(" — "), std::string("Null"), std::string("неизвестно"), std::string("-"),
          std::string(" "), std::string(41, 'a')})
        EXPECT_TRUE(QuoteVerification::acceptedNames({{"S1", refused}}, transcript).empty()) << refused;
    EXPECT_EQ(QuoteVerification::acceptedNames({{"S1", std::string(40, 'a')}}, transcript).size(), 1u);
}

TEST(QuoteVerification, PolishingAsksOnceAndKeepsVerbatimQuotesOnAnyTrouble) {
    const std::vector<Quote> quotes = {quote("раз два три"), quote("четыре пять"), quote("шесть")};
    ScriptedLLMClient none;
    // An empty list makes no request at all.
    EXPECT_TRUE(QuoteVerification::polished({}, none).empty());
    EXPECT_TRUE(none.calls().empty());

    ScriptedLLMClient client;
    // The answer may come inside a fenced block. Each string is trimmed, and an empty one leaves
    // that quote unpolished.
    client.answer(R"(```json
{"quotes": [" Раз, два, три. ", "", "Шесть!"]}
```)");
    LogCapture log;
    const auto polished = QuoteVerification::polished(quotes, client);
    ASSERT_EQ(client.calls().size(), 1u);
    // The request numbers the verbatim texts from zero, one per line, and asks at temperature 0.
    EXPECT_EQ(client.calls()[0].user, "0. раз два три\n1. четыре пять\n2. шесть");
    EXPECT_EQ(client.calls()[0].system, QuoteVerification::editorPrompt());
    EXPECT_EQ(client.calls()[0].temperature, 0);
    EXPECT_EQ(polished[0].polished, "Раз, два, три.");
    EXPECT_EQ(polished[1].polished, std::nullopt);
    EXPECT_EQ(polished[2].polished, "Шесть!");
    // The verbatim text stays beside the polished form.
    EXPECT_EQ(polished[0].text, "раз два три");
    EXPECT_TRUE(log.contains("Цитаты: причёсано 3"));

    struct Case {
        std::function<void(ScriptedLLMClient&)> script;
        const char* line;
    };
    // Each case must log exactly one line and leave every quote unpolished. The cases are too many
    // answers, a null that lowers the string count to two, a bare array, a quotes field that is
    // not an array, and an HTTP failure.
    const Case cases[] = {
        {[](auto& c) { c.answer(R"({"quotes": ["a", "b", "c", "d"]})"); },
         "Цитаты: пришло 4 из 3 — оставляю дословные"},
        {[](auto& c) { c.answer(R"({"quotes": ["a", null, "c"]})"); }, "Цитаты: пришло 2 из 3 — оставляю дословные"},
        {[](auto& c) { c.answer(R"(["a", "b", "c"])"); }, "Цитаты: ответ не разобран — оставляю дословные"},
        {[](auto& c) { c.answer(R"({"quotes": "a"})"); }, "Цитаты: ответ не разобран — оставляю дословные"},
        {[](auto& c) { c.failWith(LLMError::http(500, "")); },
         "Цитаты: причесать не удалось — Провайдер отвечает ошибкой (500)"},
    };
    for (const Case& c : cases) {
        ScriptedLLMClient failing;
        c.script(failing);
        LogCapture caseLog;
        const auto kept = QuoteVerification::polished(quotes, failing);
        EXPECT_EQ(caseLog.messages(), std::vector<std::string>{c.line});
        for (const auto& entry : kept) EXPECT_EQ(entry.polished, std::nullopt);
    }
}

TEST(QuoteVerification, SigningReplacesOnlyRawIdLabels) {
    // Only speakers that are raw ids present in the map are replaced. «Анна» is already a name,
    // and the missing speaker stays missing.
    const auto signedQuotes = QuoteVerification::signedWithNames({quote("a", "S2"), quote("b", "Анна"), quote("c")},
                                                                 {{"S2", "Марк"}, {"S1", "Ольга"}});
    EXPECT_EQ(signedQuotes[0].speaker, "Марк");
    EXPECT_EQ(signedQuotes[1].speaker, "Анна");
    EXPECT_EQ(signedQuotes[2].speaker, std::nullopt);
}
