/*
 * Tests the parser that turns a model's free-text answer into a summary. It cuts out the JSON
 * object, reads rubric or thematic sections according to the template's layout, and reads quotes,
 * tags, checklist and speaker names. The parse helper converts paragraph numbers to seconds at ten
 * per paragraph, so every time in these tests is a paragraph number times ten. Fields of the wrong
 * type, or blank after trimming, are dropped instead of failing the parse. An answer with nothing
 * usable yields no result at all.
 */
#include "LorvaneCore/Summary/SummaryAnswer.h"

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

using BlockKind = StructuredSummary::Block::Kind;

// Two rubrics: decisions, whose flag is true, and risks, whose flag is false. The tests below show
// decisions appearing only when it has items, while risks appears even when its key is absent.
SummaryTemplate rubrics() {
    return SummaryTemplate("meeting", "Планёрка", "", 6, "prompt",
                           {{"decisions", "Решили", true}, {"risks", "Осталось открытым", false}}, true,
                           SummaryTemplate::Layout::rubrics);
}

SummaryTemplate thematic() {
    return SummaryTemplate("digest", "Разбор", "", 4, "prompt", {}, true, SummaryTemplate::Layout::thematic);
}

// Paragraph n starts at n × 10 seconds, so paragraph 3 gives 30.0.
std::optional<double> tenSecondsEach(int64_t paragraph) { return paragraph * 10.0; }

std::optional<SummaryAnswer::Parsed> parse(const std::string& text, const SummaryTemplate& summaryTemplate) {
    return SummaryAnswer::parse(text, summaryTemplate, tenSecondsEach);
}

}  // namespace

TEST(SummaryAnswer, CutsTheObjectOutOfTheAnswer) {
    const std::string object = R"({"overview": "Итог"})";
    // A json fence, a leading sentence with trailing text, both together, or a bare fence all wrap
    // the same object.
    for (const std::string& text : {"```json\n" + object + "\n```", "Вот ответ:\n" + object + "\nГотово.",
                                    "Вот:\n```json\n" + object + "\n```\nВсё.", "```\n" + object + "\n```"}) {
        auto found = SummaryAnswer::jsonObject(text);
        ASSERT_TRUE(found) << text;
        EXPECT_EQ(found->at("overview"), "Итог");
    }
    // From the first "{" to the last "}": two objects, or an array of two, are no object.
    for (const char* text :
         {"} {", "нет скобок", R"({"a": 1} {"b": 2})", R"([{"overview": "x"}, {"overview": "y"}])", "{oops}", ""})
        EXPECT_FALSE(SummaryAnswer::jsonObject(text)) << text;
}

TEST(SummaryAnswer, RubricSectionsFollowTheTemplate) {
    // In the rubrics layout the sections come from the template's keys, so the model's own
    // sections array is ignored. An empty risks list still gives an empty section.
    auto parsed = parse(R"({"risks": [], "sections": [{"title": "ignored"}], "overview": "Итог"})", rubrics());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->sections.size(), 1u);
    EXPECT_EQ(parsed->sections[0].title, "Осталось открытым");
    EXPECT_TRUE(parsed->sections[0].items.empty());
    // Rubric sections carry no paragraph.
    EXPECT_EQ(parsed->sectionParagraphs, (std::vector<std::optional<int64_t>>{std::nullopt}));
    // An empty rubric, a blank overview and an empty title together count as nothing usable.
    EXPECT_FALSE(parse(R"({"risks": [], "overview": " ", "title": ""})", rubrics())) << "nothing usable";

    // Of six decisions three survive: the trimmed string, the object with text «Нанять», and
    // «Позвонить». The empty string, the number and the blank-text object are dropped. Risks is
    // absent, yet it still makes the second section.
    parsed = parse(
        R"({"decisions": [" Купить ", "", 5, {"text": "Нанять", "assignee": " ", "due": " май ", "paragraph": "+3"},
                                     {"text": " "}, {"text": "Позвонить", "assignee": null, "paragraph": -1}]})",
        rubrics());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->sections.size(), 2u);
    const auto& items = parsed->sections[0].items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "Купить");
    EXPECT_EQ(items[0].startSeconds, std::nullopt);
    EXPECT_EQ(items[1].assignee, std::nullopt);
    EXPECT_EQ(items[1].due, "май");
    // The string «+3» reads as paragraph 3, which is 30 seconds.
    EXPECT_EQ(items[1].startSeconds, 30.0);
    EXPECT_EQ(items[2].startSeconds, std::nullopt) << "a negative paragraph has no time";
}

TEST(SummaryAnswer, ThematicSectionsBlocksAndQuoteIndices) {
    // Top-level quotes take indices 0 and 1, since the empty text and the plain string are
    // dropped. Quotes found later in section bodies are numbered after them, first 2 and then 3.
    const auto parsed = parse(R"({
        "quotes": [{"text": "первая цитата", "paragraph": 1}, {"text": " вторая ", "paragraph": "x"}, {"text": ""}, "no"],
        "sections": [
          {"title": " Старт ", "icon": "🚀 Запуск", "paragraph": 3, "body": [
             {"type": "paragraph", "text": " Абзац "},
             {"type": "callout", "kind": "Caution", "icon": " ! ", "title": " Внимание ", "text": "Выноска"},
             {"type": "callout", "kind": "caution", "text": "Осторожно"},
             {"type": "quote", "text": "", "paragraph": 9},
             {"type": "quote", "text": "третья цитата", "paragraph": 12.0},
             {"type": 7, "text": "как абзац"},
             {"text": ""}, "строка"]},
          {"title": "Пусто", "paragraph": 4, "body": [{"type": "paragraph", "text": ""}, {"type": "callout", "text": " "}]},
          {"title": " ", "body": [{"text": "без заголовка"}]},
          {"title": "Без иконки", "icon": "слово", "body": [{"type": "quote", "text": "четвёртая", "paragraph": "12a"}]}
        ]})",
                              thematic());
    ASSERT_TRUE(parsed);
    // «Пусто» is dropped because none of its blocks survive. The blank-titled section is dropped
    // despite having a body, which leaves two sections.
    ASSERT_EQ(parsed->sections.size(), 2u);
    EXPECT_EQ(parsed->sectionParagraphs, (std::vector<std::optional<int64_t>>{3, std::nullopt}));
    const auto& start = parsed->sections[0];
    EXPECT_EQ(start.title, "Старт");
    // Only the leading emoji of the icon is kept.
    EXPECT_EQ(start.icon, "🚀");
    // Of nine body entries five remain. The empty quote, the empty text and the bare string are
    // dropped, and type 7 falls back to a paragraph.
    ASSERT_EQ(start.body.size(), 5u);
    EXPECT_EQ(start.body[0].paragraph(), "Абзац");
    // «Caution» with a capital letter is not recognized and falls back to accent. The callout's
    // icon is kept untrimmed, while its title is trimmed.
    EXPECT_EQ(start.body[1].callout().kind, StructuredSummary::Callout::Kind::accent);
    EXPECT_EQ(start.body[1].callout().icon, " ! ");
    EXPECT_EQ(start.body[1].callout().title, "Внимание");
    EXPECT_EQ(start.body[1].callout().paragraphs, std::vector<std::string>{"Выноска"});
    EXPECT_EQ(start.body[2].callout().kind, StructuredSummary::Callout::Kind::caution);
    EXPECT_EQ(start.body[3].quoteIndex(), 2) << "after the two top-level quotes";
    EXPECT_EQ(start.body[4].kind(), BlockKind::paragraph);
    EXPECT_EQ(parsed->sections[1].icon, std::nullopt);
    EXPECT_EQ(parsed->sections[1].body[0].quoteIndex(), 3);
    EXPECT_EQ(parsed->quotes,
              (std::vector<RawQuote>{{1, "первая цитата"}, {0, "вторая"}, {12, "третья цитата"}, {0, "четвёртая"}}));
}

TEST(SummaryAnswer, TagsChecklistSpeakersAndValidity) {
    // Title and kind are trimmed, and the numeric subtitle becomes empty.
    auto parsed = parse(R"({"title": " Заголовок ", "subtitle": 5, "kind": " встреча ",
        "tags": ["#a", " ", "##b", 5, "#"],
        "speakers": {"S1": "Анна ", "S2": null, "S3": 7},
        "checklist": [
          {"group": "", "title": "Не берётся", "items": [{"text": "x"}]},
          {"title": " Анна ", "items": [{"text": " Счёт ", "why": "", "rationale": "не берётся"},
                                        {"text": "Письмо", "rationale": " срочно "}, {"text": " "}, "строка"]},
          {"group": "Пустая", "items": []}, 3]})",
                        thematic());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, "Заголовок");
    EXPECT_EQ(parsed->subtitle, "");
    EXPECT_EQ(parsed->kind, "встреча");
    // One leading # is removed from each tag, and the blank string and the number are dropped.
    EXPECT_EQ(parsed->tags, (std::vector<std::string>{"a", "#b", ""}));
    // Speaker names keep their spaces, while null and numeric names are dropped.
    EXPECT_EQ(parsed->speakerNames, (std::map<std::string, std::string>{{"S1", "Анна "}}));
    // The first entry is dropped even though it has a title, because its group is empty. The
    // second has no group and uses its trimmed title. The group with no items and the bare number
    // are dropped too.
    ASSERT_EQ(parsed->checklist.size(), 1u);
    EXPECT_EQ(parsed->checklist[0].title, "Анна");
    ASSERT_EQ(parsed->checklist[0].items.size(), 2u);
    EXPECT_EQ(parsed->checklist[0].items[0].text, "Счёт");
    // An empty «why» leaves no rationale even though «rationale» has text. The second item takes
    // its rationale from «rationale», trimmed.
    EXPECT_EQ(parsed->checklist[0].items[0].rationale, std::nullopt);
    EXPECT_EQ(parsed->checklist[0].items[1].rationale, "срочно");

    struct Case {
        const char* answer;
        bool accepted;
    };
    // An overview, a title or a quote on its own makes the answer usable. Tags, checklist and
    // speakers do not, and neither does a blank overview.
    const Case cases[] = {
        {R"({"overview": "Итог"})", true},
        {R"({"title": "Заголовок"})", true},
        {R"({"quotes": [{"text": "одна цитата"}]})", true},
        {R"({"tags": ["a"], "checklist": [{"group": "g", "items": [{"text": "t"}]}], "speakers": {"S1": "A"}})", false},
        {R"({"overview": " \n "})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.answer, thematic()).has_value(), c.accepted) << c.answer;
}

TEST(SummaryAnswer, IntegersAndEmoji) {
    struct Case {
        const char* json;
        std::optional<int64_t> expected;
    };
    // Integral numbers, including 12.0, are read, as are strings of digits with one optional sign.
    // Fractions, spaces, a lone or doubled sign, values beyond int64, booleans and null give no
    // number.
    const Case cases[] = {
        {"12", 12},
        {"12.0", 12},
        {R"("12")", 12},
        {R"("+12")", 12},
        {R"("-7")", -7},
        {"-9223372036854775808", INT64_MIN},
        {"12.5", std::nullopt},
        {R"("12a")", std::nullopt},
        {R"(" 12")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("+-1")", std::nullopt},
        {R"("+")", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"1e300", std::nullopt},
        {R"("99999999999999999999")", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto value = nlohmann::json::parse(c.json);
        EXPECT_EQ(SummaryAnswer::integer(&value), c.expected) << c.json;
    }
    // A missing field reads as no number.
    EXPECT_EQ(SummaryAnswer::integer(nullptr), std::nullopt);

    struct Icon {
        nlohmann::json value;
        std::optional<std::string> expected;
    };
    // The first emoji is taken from the start after leading spaces, and a zero-width-joined
    // sequence is kept whole. A leading digit counts as an emoji here, while a word, an empty
    // string or a non-string gives none.
    const Icon icons[] = {
        {"🚀", "🚀"},    {" 🚀 Запуск", "🚀"}, {"👩\u200D💻 код", "👩\u200D💻"}, {"Запуск", std::nullopt}, {"", std::nullopt},
        {"1abc", "1"}, {5, std::nullopt},
    };
    for (const Icon& icon : icons) EXPECT_EQ(SummaryAnswer::singleEmoji(&icon.value), icon.expected) << icon.value;
}
