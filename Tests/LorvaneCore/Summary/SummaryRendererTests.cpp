/*
 * Checks SummaryRenderer's two outputs from a StructuredSummary: the full Markdown document and a
 * short plain-text preview. One fixture summary fills every part the renderer handles: tags, item
 * sections, an empty section, paragraphs, callouts, quote blocks with valid and invalid indices,
 * quotes and checklist groups. The Markdown from that fixture is compared byte for byte. The other
 * tests change the language and the timecode flag, reduce a summary to a title and an overview,
 * and cut the preview at several character limits.
 */
#include "LorvaneCore/Summary/SummaryRenderer.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"

#include <gtest/gtest.h>

using namespace lorvane;
using Block = StructuredSummary::Block;
using Item = StructuredSummary::Section::Item;

namespace {

// Closing line of the Russian Markdown; the English output ends with its own sentence instead.
const std::string RUSSIAN_NOTE = "_Составлено языковой моделью по расшифровке. Цитаты сверены со словами записи._";

StructuredSummary rendererSummary() {
    StructuredSummary summary;
    summary.templateID = "digest";
    summary.templateTitle = "Дайджест";
    summary.title = "Планёрка";
    summary.subtitle = "О бюджете";
    summary.tags = {"бюджет", "новый год"};
    summary.overview = "Обсудили бюджет.\nИ сроки.";
    // The second section has only an emoji and no items or blocks, so it leaves no trace in the
    // output, while the third holds only blocks. makeQuote(5) and makeQuote(-1) point outside the
    // three quotes and render nothing.
    summary.sections = {
        {"Решения",
         {Item{"Утвердить смету", "Анна", "пятница", 12.0}, Item{"Нанять", std::nullopt, "март", std::nullopt},
          Item{"Отложить", std::nullopt, std::nullopt, std::nullopt}},
         std::nullopt,
         {},
         std::nullopt},
        {"Пустая", {}, "🙂", {}, 30.0},
        {"Разбор",
         {},
         "",
         {Block::makeParagraph("Абзац."),
          Block::makeCallout(
              {StructuredSummary::Callout::Kind::caution, std::nullopt, "Осторожно", {"Первый", "Второй"}}),
          Block::makeCallout({StructuredSummary::Callout::Kind::accent, "💡", "Идея", {}}), Block::makeQuote(1),
          Block::makeQuote(5), Block::makeQuote(-1)},
         std::nullopt},
    };
    // Times are in seconds: 65 renders as 1:05 and 3723 as 1:02:03. The second quote is placed
    // inline by makeQuote(1), shows its edited text there and is left out of the closing quotes
    // list.
    summary.quotes = {
        {"первая цитата", WordRange(0, 1), 65.0, "Анна", std::nullopt},
        {"вторая", WordRange(2, 3), 3723.0, std::nullopt, "Вторая, причёсанная"},
        {"третья", WordRange(4, 4), 5.0, std::nullopt, std::nullopt},
    };
    summary.checklist = {
        {"Сейчас", {{"Позвонить", "чтобы не забыть"}, {"Написать", std::nullopt}}},
        {"Потом", {}},
    };
    summary.kind = "планёрка";
    summary.model = "model-not-shown";
    return summary;
}

}  // namespace

// Tags lose their inner spaces ("новый год" becomes #новыйгод). An item shows its owner in bold
// and its due date after a comma. An empty checklist group still prints its heading.
TEST(SummaryRenderer, MarkdownWritesEveryPartInOrder) {
    const std::string expected =
        "## Планёрка\n"
        "\n"
        "*О бюджете*\n"
        "\n"
        "#бюджет #новыйгод\n"
        "\n"
        "Обсудили бюджет.\nИ сроки.\n"
        "\n"
        "### Решения\n"
        "\n"
        "- Утвердить смету — **Анна**, пятница\n"
        "- Нанять — март\n"
        "- Отложить\n"
        "\n"
        "###  Разбор\n"
        "\n"
        "Абзац.\n"
        "\n"
        "> **Осторожно**\n"
        ">\n"
        "> Первый\n"
        "> Второй\n"
        "\n"
        "> **💡 Идея**\n"
        ">\n"
        "\n"
        "> Вторая, причёсанная\n"
        "> \n"
        "> — 1:02:03\n"
        "\n"
        "### Что делать дальше\n"
        "\n"
        "**Сейчас**\n"
        "\n"
        "- [ ] Позвонить — *чтобы не забыть*\n"
        "- [ ] Написать\n"
        "\n"
        "**Потом**\n"
        "\n"
        "\n"
        "### Цитаты\n"
        "\n"
        "> первая цитата\n"
        "> \n"
        "> — Анна, 1:05\n"
        "\n"
        "> третья\n"
        "> \n"
        "> — 0:05\n"
        "\n" +
        RUSSIAN_NOTE;
    EXPECT_EQ(SummaryRenderer::markdown(rendererSummary(), true, InterfaceLanguage::russian), expected);
}

// Without timecodes an attribution keeps only the speaker. A quote with no speaker gets no
// attribution line at all, whether it is inline or in the list.
TEST(SummaryRenderer, EnglishAndWithoutTimecodesChangeOnlyHeadingsNoteAndAttributions) {
    const std::string text = SummaryRenderer::markdown(rendererSummary(), false, InterfaceLanguage::english);
    EXPECT_NE(text.find("\n### What to do next\n"), std::string::npos);
    EXPECT_NE(text.find("\n### Quotes\n\n> первая цитата\n> \n> — Анна\n\n> третья\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n> Вторая, причёсанная\n\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "\n_Written by a language model from the transcript. The quotes are checked against the recording._"));
    EXPECT_EQ(text.find("Цитаты"), std::string::npos);
}

// With no title the template title heads the document. A section holding only a heading is
// dropped, which leaves title, overview and note.
TEST(SummaryRenderer, TitleFallsBackToTheTemplateAndAnOverviewAloneIsFramedByTheNote) {
    StructuredSummary summary;
    summary.templateTitle = "Встреча";
    summary.overview = "Коротко.";
    summary.sections = {{"Только заголовок", {}, std::nullopt, {}, std::nullopt}};
    EXPECT_EQ(SummaryRenderer::markdown(summary, true, InterfaceLanguage::russian),
              "## Встреча\n\nКоротко.\n\n" + RUSSIAN_NOTE);
}

// whole counts 79 characters. At 78 the last two Cyrillic letters (four UTF-8 bytes) give way to
// the ellipsis, so the limit includes the ellipsis. At 10, nine characters plus … remain, and at 1
// only … is left.
TEST(SummaryRenderer, PlainPreviewListsItemsAndCutsToTheLimit) {
    const StructuredSummary rich = rendererSummary();
    const std::string whole = "Обсудили бюджет.\nИ сроки.\n\nРЕШЕНИЯ\n• Утвердить смету — Анна\n• Нанять\n• Отложить";
    EXPECT_EQ(SummaryRenderer::plainPreview(rich, 1000), whole);
    EXPECT_EQ(SummaryRenderer::plainPreview(rich, 79), whole);  // exactly its length in characters
    EXPECT_EQ(SummaryRenderer::plainPreview(rich, 78), whole.substr(0, whole.size() - 4) + "…");
    EXPECT_EQ(SummaryRenderer::plainPreview(rich, 10), "Обсудили …");
    EXPECT_EQ(SummaryRenderer::plainPreview(rich, 1), "…");

    // Without an overview the preview starts with an empty line, and headings are upper-cased, Ё
    // included. At 23 the joined family emoji counts as one character: the newline and the
    // 17-character heading make 18, then newline, bullet, space, emoji and ellipsis reach 23.
    StructuredSummary noOverview;
    noOverview.sections = {{"Ёлки-палки street",
                            {Item{"👩‍👩‍👧 семья", std::nullopt, std::nullopt, std::nullopt}},
                            std::nullopt,
                            {},
                            std::nullopt}};
    EXPECT_EQ(SummaryRenderer::plainPreview(noOverview, 100),
              "\nЁЛКИ-ПАЛКИ STREET\n• 👩‍👩‍👧 семья");
    EXPECT_EQ(SummaryRenderer::plainPreview(noOverview, 23), "\nЁЛКИ-ПАЛКИ STREET\n• 👩‍👩‍👧…");
}
