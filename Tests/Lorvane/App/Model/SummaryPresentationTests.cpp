/*
 * Tests SummaryPresentation, which turns a record's summary into a headline, abstract, optional
 * intro, tags, speaker count and titled blocks, all in the chosen interface language. A block
 * holds points, actions or pieces. make prefers the structured summary, uses the flat one when the
 * structured one is empty, and returns nothing when neither has content. The static helpers
 * headlineOf and action, and significantWords, are tested on their own, and plainText renders a
 * whole presentation as text.
 */
#include "../../UI/Transcript/TranscriptScreenFixtures.h"
#include "Export/ExportFixtures.h"
#include "Lorvane/App/Model/SummaryPresentation.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "Transcript/TranscriptFixtures.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Summary = StructuredSummary;
using testing::section;
using Presentation = SummaryPresentation;
using testing::transcriptOfParagraphs;

// The default transcript has one paragraph and no speaker layer; passing another transcript lets a
// test give the record speakers.
TranscriptRecord recordWith(std::optional<Summary> structured, std::optional<TranscriptSummary> flat = std::nullopt,
                            Transcript transcript = transcriptOfParagraphs({{std::nullopt, "слово"}})) {
    transcript.setStructuredSummary(std::move(structured));
    transcript.setSummary(std::move(flat));
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, RecordOrigin::local);
}

// When make fails, the test is marked failed and a presentation of a minimal flat summary is
// returned instead, so the caller never reads an empty optional.
Presentation present(const TranscriptRecord& record, InterfaceLanguage language = InterfaceLanguage::russian) {
    auto made = Presentation::make(record, language);
    EXPECT_TRUE(made.has_value());
    return made ? *made : *Presentation::make(recordWith(std::nullopt, TranscriptSummary{"x", {}, {}, {}}), language);
}

// Only the text and start vary. The word range is fixed at 0 to 1, and the remaining fields stay
// empty.
Summary::Quote quote(std::string text, double start) {
    return Summary::Quote{std::move(text), WordRange(0, 1), start, std::nullopt, std::nullopt};
}

std::vector<std::string> titles(const Presentation& presentation) {
    std::vector<std::string> result;
    for (const auto& block : presentation.blocks) result.push_back(block.title);
    return result;
}

TEST(SummaryPresentationTest, ChoosesTheStructuredOrTheFlatSummary) {
    // No summary, or two empty ones: nothing to present.
    EXPECT_FALSE(Presentation::make(recordWith(std::nullopt), InterfaceLanguage::russian));
    EXPECT_FALSE(Presentation::make(recordWith(Summary{}, TranscriptSummary{}), InterfaceLanguage::russian));

    Summary titled;
    titled.title = "Планёрка";
    titled.overview = "Коротко о главном";
    const Presentation onlyTitle = present(recordWith(titled));
    EXPECT_EQ(onlyTitle.headline, "Планёрка");
    EXPECT_EQ(onlyTitle.abstract, "Коротко о главном");
    EXPECT_FALSE(onlyTitle.intro);
    EXPECT_TRUE(onlyTitle.blocks.empty());

    // An empty structured summary gives way to the flat one, whose empty lists make no block.
    const TranscriptSummary flat{"Обзор", {"первое"}, {}, {"вопрос"}};
    // A subtitle alone does not make the structured summary count, so the flat one is used, and
    // its empty second list produces no block.
    Summary empty;
    empty.subtitle = "не в счёт";
    EXPECT_EQ(titles(present(recordWith(empty, flat))), (std::vector<std::string>{"Решили", "Осталось открытым"}));
    const TranscriptSummary full{"Обзор", {"a"}, {"b"}, {"c"}};
    // The flat overview becomes the abstract as written, while the block titles follow the
    // interface language.
    const Presentation english = present(recordWith(std::nullopt, full), InterfaceLanguage::english);
    EXPECT_EQ(titles(english), (std::vector<std::string>{"Decided", "Who does what", "Still open"}));
    EXPECT_EQ(english.abstract, "Обзор");
    EXPECT_TRUE(english.tags.empty());

    Summary subtitled;
    subtitled.subtitle = "Подзаголовок";
    subtitled.tags = {"x", "x"};
    subtitled.sections = {section("Пункты", {{"пункт", std::nullopt, std::nullopt, std::nullopt}})};
    // Without an overview, the subtitle is the abstract and there is no intro. Once an overview
    // exists, it moves into intro and the subtitle stays the abstract. Duplicate tags are kept.
    const Presentation noOverview = present(recordWith(subtitled));
    EXPECT_EQ(noOverview.abstract, "Подзаголовок");
    EXPECT_FALSE(noOverview.intro);
    subtitled.overview = "Обзор";
    const Presentation withOverview = present(recordWith(subtitled));
    EXPECT_EQ(withOverview.abstract, "Подзаголовок");
    EXPECT_EQ(withOverview.intro, "Обзор");
    EXPECT_EQ(withOverview.tags, (std::vector<std::string>{"x", "x"}));
}

// speakerCount stays empty for a plain paragraph transcript and counts the speakers, here two,
// only when the transcript has a speaker layer.
TEST(SummaryPresentationTest, CountsSpeakersOnlyWithASpeakerLayer) {
    EXPECT_FALSE(present(recordWith(std::nullopt, TranscriptSummary{"o", {}, {}, {}})).speakerCount);
    const Transcript two = testing::twoSpeakerTranscript();
    EXPECT_EQ(present(recordWith(std::nullopt, TranscriptSummary{"o", {}, {}, {}}, two)).speakerCount, 2);
}

// The family emoji is several code points but one character, so a hundred of them are cut to
// eighty-eight plus an ellipsis, the same limit that applies to the 200 x's.
TEST(SummaryPresentationTest, HeadlineIsTheFirstLongSentenceOrTheCutText) {
    const std::string longText(200, 'x');
    const std::string emoji = "👩‍👩‍👧";  // one character of several code points
    std::string emojis;
    for (int index = 0; index < 100; ++index) emojis += emoji;
    std::string emojisCut;
    for (int index = 0; index < 88; ++index) emojisCut += emoji;
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Обсудили бюджет. Решили перенести запуск", "Обсудили бюджет"},
        {"Итоги. Обсудили бюджет и сроки", "Итоги. Обсудили бюджет и сроки"},
        {"  Почему растут расходы? Ответ ниже  ", "Почему растут расходы"},
        {longText, longText.substr(0, 88) + "…"},
        {std::string(90, 'y'), std::string(90, 'y')},
        {emojis, emojisCut + "…"},
        {"   \n ", "запись.m4a"},
    };
    // A first sentence as short as Итоги is not taken as the headline; the whole text is. A final
    // question mark and the surrounding spaces are dropped. Ninety characters still fit uncut, and
    // blank text falls back to the given name.
    for (const auto& entry : cases)
        EXPECT_EQ(Presentation::headlineOf(entry.text, "запись.m4a"), entry.expected) << entry.text;
}

// A given due date wins over one found in the text, which then keeps its tail, but an empty due
// date counts as absent. Deadlines are also found after a dash or a semicolon, trailing spaces are
// trimmed before the search, and an empty tail after ", до " gives no deadline.
TEST(SummaryPresentationTest, ActionFindsItsDeadline) {
    const std::optional<std::string> none;
    const struct {
        std::string text;
        std::optional<std::string> due;
        std::string expectedText;
        std::optional<std::string> expectedDeadline;
    } cases[] = {
        {"Подготовить отчёт, до пятницы", none, "Подготовить отчёт", "до пятницы"},
        {"Подготовить отчёт, до пятницы", "завтра", "Подготовить отчёт, до пятницы", "завтра"},
        {"Подготовить отчёт, до пятницы", "", "Подготовить отчёт", "до пятницы"},
        // A long tail after ", до " goes on to the later markers.
        {"Отчёт, до конца следующего квартала года — до среды", none, "Отчёт, до конца следующего квартала года",
         "до среды"},
        {"Отчёт, до конца следующего квартала года", none, "Отчёт, до конца следующего квартала года", none},
        // Only the last ", до " is tried.
        {"Отчёт, до среды, до конца следующего квартала года", none,
         "Отчёт, до среды, до конца следующего квартала года", none},
        {"Счёт, до среды, до пятницы ", none, "Счёт, до среды", "до пятницы"},
        {"Письмо – до утра", none, "Письмо", "до утра"},
        {"Звонок; до обеда", none, "Звонок", "до обеда"},
        {"Звонок, до ", none, "Звонок, до ", none},
        // 24 characters are the most a deadline keeps, counted as characters.
        {"Дело, до " + std::string(24, 'z'), none, "Дело", "до " + std::string(24, 'z')},
        {"Дело, до " + std::string(25, 'z'), none, "Дело, до " + std::string(25, 'z'), none},
    };
    for (const auto& entry : cases) {
        const Presentation::Action action = Presentation::action(entry.text, std::nullopt, entry.due);
        EXPECT_EQ(action.text, entry.expectedText) << entry.text;
        EXPECT_EQ(action.deadline, entry.expectedDeadline) << entry.text;
    }
    // The assignee is trimmed, and one that is only whitespace becomes absent.
    EXPECT_EQ(Presentation::action("x", " Анна \n", std::nullopt).assignee, "Анна");
    EXPECT_FALSE(Presentation::action("x", "  ", std::nullopt).assignee);
}

// Sections with blocks become pieces and ignore their points, and a quote block whose index lies
// outside the quotes list, here 2 or -1, is skipped. A section left with no content, like the
// first two, is dropped, so three blocks remain.
TEST(SummaryPresentationTest, SectionsBecomePointsActionsOrPieces) {
    Summary summary;
    summary.overview = "Обзор";
    summary.quotes = {quote("первая цитата", 10), quote("вторая цитата", 20)};
    summary.sections = {
        section("Только ссылка мимо", {{"пункт", std::nullopt, std::nullopt, 5}}, {Summary::Block::makeQuote(2)}),
        section("Пустой", {}),
        section("Поручения", {{"Дело", "  ", std::nullopt, std::nullopt}, {"Другое", std::nullopt, std::nullopt, 3}}),
        section("Пункты", {{"Пункт", std::nullopt, std::nullopt, 7.5}}),
        section("Тема", {{"игнор", std::nullopt, std::nullopt, 1}},
                {Summary::Block::makeQuote(-1), Summary::Block::makeParagraph("абзац"), Summary::Block::makeQuote(1),
                 Summary::Block::makeCallout({Summary::Callout::Kind::caution, std::nullopt, "Риск", {"Сроки"}})}),
    };
    summary.sections.back().icon = "📌";
    const Presentation presentation = present(recordWith(summary));
    ASSERT_EQ(titles(presentation), (std::vector<std::string>{"Поручения", "Пункты", "Тема"}));

    // The blank assignee of the first action comes out absent, and this block holds actions, not
    // points.
    const auto& actions = presentation.blocks[0];
    ASSERT_EQ(actions.actions.size(), 2u);
    EXPECT_TRUE(actions.points.empty());
    EXPECT_FALSE(actions.actions[0].assignee);
    EXPECT_EQ(actions.actions[1].text, "Другое");

    // Points keep their own time, 7.5 seconds here, and a section without an icon has none.
    EXPECT_EQ(presentation.blocks[1].points[0].seconds, 7.5);
    EXPECT_FALSE(presentation.blocks[1].icon);

    const auto& thematic = presentation.blocks[2];
    EXPECT_TRUE(thematic.points.empty());
    EXPECT_EQ(thematic.icon, "📌");
    // Of the four blocks, the quote at -1 is skipped, which leaves the paragraph, quote 1 and the
    // callout. The quote piece carries the quote's own text.
    ASSERT_EQ(thematic.pieces.size(), 3u);
    EXPECT_EQ(thematic.pieces[1].quoteValue().text, "вторая цитата");
    // The first quote's start stands for a section without its own.
    EXPECT_EQ(thematic.seconds, 20);
}

// A point takes the start of the quote whose significant words match best, scored as matched quote
// words over all of that quote's significant words. In the first case, 2 of 5 gives 0.4, which is
// enough.
TEST(SummaryPresentationTest, PointsTakeTheTimeOfTheBestMatchingQuote) {
    const struct {
        std::string point;
        std::vector<Summary::Quote> quotes;
        std::optional<double> expected;
    } cases[] = {
        // Two of five significant words: 0.4.
        {"бюджет проекта", {quote("бюджет проекта вырос этого квартала", 12)}, 12},
        // Two quotes at 0.5: the earlier one.
        {"бюджет проекта", {quote("сроки запуска", 1), quote("бюджет сроки", 30), quote("проекта запуска", 40)}, 30},
        // 0.3 is too little.
        {"альфа бета",
         {quote("альфа бетта гамма дельта эпсилон омега кси", 1), quote("альфа бетта гамма дельта эпсилон", 2)},
         std::nullopt},
        // Short words never count.
        {"да нет или два", {quote("да нет или два", 5)}, std::nullopt},
        // Repeats in the quote count each time, case folded.
        {"БЮДЖЕТ", {quote("бюджет бюджет сроки", 8)}, 8},
        {"бюджет", {}, std::nullopt},
    };
    for (const auto& entry : cases) {
        Summary summary;
        summary.overview = "Обзор";
        summary.quotes = entry.quotes;
        summary.sections = {section("Пункты", {{entry.point, std::nullopt, std::nullopt, std::nullopt}})};
        EXPECT_EQ(present(recordWith(summary)).blocks.at(0).points.at(0).seconds, entry.expected) << entry.point;
    }
    // significantWords splits on punctuation and hyphens, lowercases, and drops words of four
    // characters or fewer, so ёлки and abcd vanish while 12345 stays.
    EXPECT_EQ(significantWords("Слово,слова-словечко ёлки!12345 abcd"),
              (std::vector<std::string>{"слово", "слова", "словечко", "12345"}));
}

// Piece ids come from content. A paragraph gives p: plus its first 40 characters, a callout gives
// c: plus its title, and a quote gives q: plus its start, written with at least one decimal or in
// exponent form. Built twice from one record, block, point and action ids differ while piece ids
// and plainText match.
TEST(SummaryPresentationTest, PieceIdsStayWhileOtherIdsChange) {
    const std::string sixty = std::string(40, 'a') + std::string(20, 'b');
    const struct {
        Presentation::Piece piece;
        std::string expected;
    } cases[] = {
        {Presentation::Piece::paragraph(sixty), "p:" + std::string(40, 'a')},
        {Presentation::Piece::callout({Summary::Callout::Kind::accent, std::nullopt, "Важно", {}}), "c:Важно"},
        {Presentation::Piece::quote(quote("q", 12)), "q:12.0"},
        {Presentation::Piece::quote(quote("q", 12.5)), "q:12.5"},
        {Presentation::Piece::quote(quote("q", 0.1)), "q:0.1"},
        {Presentation::Piece::quote(quote("q", 1e300)), "q:1e+300"},
    };
    for (const auto& entry : cases) EXPECT_EQ(entry.piece.id(), entry.expected);

    const TranscriptRecord record = recordWith(testing::richSummary());
    const Presentation first = present(record);
    const Presentation second = present(record);
    ASSERT_EQ(first.blocks.size(), second.blocks.size());
    for (size_t index = 0; index < first.blocks.size(); ++index) {
        const auto& a = first.blocks[index];
        const auto& b = second.blocks[index];
        EXPECT_NE(a.id, b.id);
        ASSERT_EQ(a.pieces.size(), b.pieces.size());
        for (size_t piece = 0; piece < a.pieces.size(); ++piece) EXPECT_EQ(a.pieces[piece].id(), b.pieces[piece].id());
        for (size_t point = 0; point < a.points.size(); ++point) EXPECT_NE(a.points[point].id, b.points[point].id);
        for (size_t action = 0; action < a.actions.size(); ++action)
            EXPECT_NE(a.actions[action].id, b.actions[action].id);
    }
    EXPECT_EQ(first.plainText(), second.plainText());
}

// The flat layout is headline, blank line, abstract, blank line, then each block title in capitals
// with its items after em dashes.
TEST(SummaryPresentationTest, PlainTextListsTheBlocks) {
    const Presentation legacy =
        present(recordWith(std::nullopt, TranscriptSummary{"Кратко", {"A", "B"}, {}, {}}), InterfaceLanguage::english);
    Presentation titled = legacy;
    titled.headline = "Итоги";
    EXPECT_EQ(titled.plainText(), "Итоги\n\nКратко\n\nDECIDED\n— A\n— B");

    Summary summary;
    summary.title = "Итоги";
    summary.quotes = {quote("сказано", 75), quote("другое", 5)};
    summary.quotes[0].speaker = "Анна";
    summary.quotes[1].polished = "Иное";
    summary.sections = {
        section("Пункты",
                {{"text", std::nullopt, std::nullopt, 3725.4}, {"без времени", std::nullopt, std::nullopt, {}}}),
        section("Задачи", {{"Отчёт, до пятницы", " Борис ", std::nullopt, {}}, {"Письмо", std::nullopt, "завтра", {}}}),
        section("Тема", {},
                {Summary::Block::makeParagraph("a **b**"),
                 Summary::Block::makeCallout({Summary::Callout::Kind::accent, "!", "Важно", {"Раз", "Два"}}),
                 Summary::Block::makeCallout({Summary::Callout::Kind::caution, std::nullopt, "", {"Только абзац"}}),
                 Summary::Block::makeQuote(0), Summary::Block::makeQuote(1)}),
    };
    summary.tags = {"тег"};
    summary.checklist = {{"Группа", {{"Пункт", std::nullopt}}}};
    // With no abstract, its line stays empty, hence four newlines after Итоги. 3725.4 seconds is
    // shown as 1:02:05. An action is written as assignee, colon, text, then the deadline or due
    // date in parentheses. A paragraph keeps its markdown, and a callout gives its title, if any,
    // then its lines. A quote shows the polished text in place of the original, the speaker after
    // a dash, and its start as 1:15 or 0:05. Tags and the checklist do not appear.
    const char* expectedRussian =
        "Итоги\n\n\n\nПУНКТЫ\n— 1:02:05  text\n— без времени\n\nЗАДАЧИ\n— Борис: Отчёт (до пятницы)\n— Письмо "
        "(завтра)\n\nТЕМА\na **b**\nВажно\nРаз\nДва\nТолько абзац\n«сказано» — Анна, 1:15\n«Иное», 0:05";
    EXPECT_EQ(present(recordWith(summary)).plainText(), expectedRussian);
    const std::string english = present(recordWith(summary), InterfaceLanguage::english).plainText();
    // English output swaps the « » quote marks for curly double quotes; the rest of each quote
    // line stays the same.
    EXPECT_NE(english.find("\n“сказано” — Анна, 1:15\n“Иное”, 0:05"), std::string::npos) << english;
}

}  // namespace
}  // namespace lorvane
