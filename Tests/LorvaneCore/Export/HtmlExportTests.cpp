/*
 * Checks the HTML export against the rich summary fixture. It covers the exact sequence of body
 * elements, the English fixed texts, and what drops out when the summary, header, time codes or
 * transcript are switched off. It also covers how quotes, decision tables and the readable
 * transcript are laid out. The exporter writes one body element per line inside the sheet div.
 * bodyElements cuts the page at that div and its closing tags and splits the rest at line feeds.
 * bodyOf joins the elements again for substring checks that span elements.
 */
#include "Export/ExportFixtures.h"
#include "LorvaneCore/Export/ExportOptions.h"
#include "LorvaneCore/Export/HtmlDocument.h"
#include "LorvaneCore/Export/HtmlExport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lorvane;
using namespace lorvane::testing;
using Summary = StructuredSummary;
using lorvane::testing::contains;

namespace {

// The body elements of a page, split at the line feeds between them.
std::vector<std::string> bodyElements(const std::string& page) {
    const std::string open = "<div class=\"sheet\">\n";
    const std::string close = "\n</div>\n</body>\n</html>";
    const std::size_t start = page.find(open);
    EXPECT_NE(start, std::string::npos);
    // The closing tags must end the page, so any text after the sheet fails here instead of being
    // split into elements.
    EXPECT_EQ(page.compare(page.size() - close.size(), close.size(), close), 0);
    const std::string body = page.substr(start + open.size(), page.size() - close.size() - start - open.size());
    std::vector<std::string> elements;
    std::size_t position = 0;
    for (std::size_t end; (end = body.find('\n', position)) != std::string::npos; position = end + 1)
        elements.push_back(body.substr(position, end - position));
    // The text after the last line feed is the final element, so the element count is the number
    // of line feeds plus one.
    elements.push_back(body.substr(position));
    return elements;
}

std::string bodyOf(const std::string& page) {
    std::string body;
    // Every element, the last included, is followed by a line feed, so a substring check may end
    // with one.
    for (const auto& element : bodyElements(page)) body += element + "\n";
    return body;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Searching again one character after each match means overlapping occurrences are each
    // counted.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

Transcript withSummary(Summary summary) {
    Transcript transcript = twoSpeakerTranscript();
    transcript.setStructuredSummary(std::move(summary));
    return transcript;
}

}  // namespace

TEST(HtmlExport, WritesTheWholeSummaryAndTranscriptInOrder) {
    const std::string page = TranscriptExporter::html(withSummary(richSummary()), ExportOptions{});
    // Header tiles come from the fixture: 1:05 duration, two speakers, three sections, and five
    // tasks from the checklist's three plus two. The eyebrow is the summary kind in capitals,
    // followed by the date. A section's time comes from its start seconds (62 gives 1:02), or else
    // from its first shown quote (75 gives 1:15). Итоги has neither, so it shows no time. The
    // out-of-range quote block is dropped, and the unclosed bold in "a **b** c **d" is closed at
    // the end.
    const std::vector<std::string> expected = {
        "<header class=\"head\"><div class=\"eyebrow\">ВСТРЕЧА · 1 марта 2025</div><h1>Q&amp;A &lt;notes&gt;</h1>"
        "<p class=\"head-sub\">Планёрка</p><div class=\"meta\">"
        "<div><div class=\"meta-val\">1:05</div><div class=\"meta-lbl\">длительность</div></div>"
        "<div><div class=\"meta-val\">2</div><div class=\"meta-lbl\">говорящих</div></div>"
        "<div><div class=\"meta-val\">3</div><div class=\"meta-lbl\">разделов</div></div>"
        "<div><div class=\"meta-val\">5</div><div class=\"meta-lbl\">задач</div></div></div>"
        "<div class=\"people\"><b>Участники:</b> Анна &amp; Ко · <span "
        "class=\"mono\">встреча.m4a</span></div></header>",
        "<section class=\"lead\"><div class=\"eyebrow\">Итог</div><p>Обсудили бюджет &amp; сроки.</p></section>",
        "<p class=\"tags\"><span class=\"tag\">бюджет</span><span class=\"tag\">k8s</span></p>",
        "<section class=\"section\"><div class=\"section-head\"><h2><span class=\"ico\">✓</span> Решения</h2>"
        "<span class=\"at\">1:02</span></div><div class=\"section-body\">",
        "<table class=\"decisions\"><thead><tr><th>Решение</th><th>Кто</th><th>Когда</th></tr></thead><tbody>"
        "<tr><td>Купить <b>серверы</b></td><td class=\"who\">Анна</td><td class=\"when\">март</td></tr>"
        "<tr><td>Нанять &lt;двоих&gt;</td><td class=\"who\">—</td><td class=\"when\">—</td></tr></tbody></table>",
        "</div></section>",
        "<section class=\"section\"><div class=\"section-head\"><h2>Итоги</h2></div><div class=\"section-body\">",
        "<ul><li>Первый</li></ul>",
        "<p>a <b>b</b> c <b>d</b></p>",
        "</div></section>",
        "<section class=\"section\"><div class=\"section-head\"><h2>Заметки</h2><span class=\"at\">1:15</span></div>"
        "<div class=\"section-body\">",
        "<div class=\"quote\" title=\"давайте кубер\">Давайте Kubernetes<div class=\"quote-author\">B · "
        "1:15</div></div>",
        "<aside class=\"box\"><h4>! Важно</h4><p>Раз</p><p><b>Два</b></p></aside>",
        "<aside class=\"box caution\"><h4>Риск</h4><p>Сроки</p></aside>",
        "</div></section>",
        "<section class=\"tasks\"><div class=\"section-head\"><h2>Задачи</h2></div>",
        "<div class=\"eyebrow tasks-group\">Анна</div>",
        "<div class=\"task\"><div class=\"mark\"></div><div><b>Счёт</b><span>до пятницы</span></div></div>",
        "<div class=\"task\"><div class=\"mark\"></div><div><b>Письмо</b></div></div>",
        "<div class=\"task\"><div class=\"mark\"></div><div><b>Звонок</b></div></div>",
        "<div class=\"eyebrow tasks-group\">Борис</div>",
        "<div class=\"task\"><div class=\"mark\"></div><div><b>План</b></div></div>",
        "<div class=\"task\"><div class=\"mark\"></div><div><b>Отчёт</b><span>к марту</span></div></div>",
        "</section>",
        "<h2>Цитаты</h2>",
        "<div class=\"quote\">бюджет &quot;растёт&quot;<div class=\"quote-author\">0:42</div></div>",
        "<div class=\"doc-footer\">Лорвейн · распознано офлайн · конспект собран языковой моделью, цитаты сверены со "
        "словами записи</div>",
        "<h2 class=\"page-break\">Расшифровка</h2>"
        "<p class=\"speech\"><span class=\"tc\">0:00</span> <b>Анна &amp; Ко.</b> Привет, коллеги. Начнём с "
        "&lt;бюджета&gt;.</p>"
        "<p class=\"speech\"><span class=\"tc\">0:04</span> <b>B.</b> Да, давайте Kubernetes.</p>",
    };
    // Quote 1, already shown in Заметки, is left out of the Цитаты list, which holds quote 0
    // alone. The transcript heading and its paragraphs form one element because no line feed
    // separates them.
    EXPECT_EQ(bodyElements(page), expected);
    EXPECT_TRUE(contains(page, "<title>Q&amp;A &lt;notes&gt;</title>"));
}

TEST(HtmlExport, EnglishFixedTextsButTheSameLanguageAttribute) {
    ExportOptions options;
    options.language = InterfaceLanguage::english;
    const std::string page = TranscriptExporter::html(withSummary(richSummary()), options);
    // The lang attribute stays ru whatever the interface language; only the fixed texts and the
    // date change.
    EXPECT_TRUE(contains(page, "<html lang=\"ru\">"));
    for (const char* text :
         {"March 1, 2025</div>", ">length<", ">speakers<", ">sections<", ">tasks<", "<b>Participants:</b>",
          ">Summary</div>", "<th>Decision</th><th>Who</th><th>When</th>", "<h2>Tasks</h2>", "<h2>Quotes</h2>",
          "Lorvane · transcribed offline · the summary is written by a language model, the quotes are checked against "
          "the recording",
          "<h2 class=\"page-break\">Transcript</h2>"}) {
        EXPECT_TRUE(contains(page, text)) << text;
    }
}

TEST(HtmlExport, WithoutASummaryOnlyHeaderAndTranscript) {
    ExportOptions summaryOff;
    summaryOff.includeSummary = false;
    const struct {
        Transcript transcript;
        ExportOptions options;
    } cases[] = {{twoSpeakerTranscript(), ExportOptions{}}, {withSummary(richSummary()), summaryOff}};
    for (const auto& c : cases) {
        const std::string page = TranscriptExporter::html(c.transcript, c.options);
        const auto elements = bodyElements(page);
        ASSERT_EQ(elements.size(), 2u);
        EXPECT_TRUE(contains(elements[0], "<h1>встреча.m4a</h1>")) << "title falls back to the source file name";
        EXPECT_TRUE(contains(elements[0], "<div class=\"eyebrow\">1 марта 2025</div>")) << "no kind without a summary";
        EXPECT_FALSE(contains(elements[0], "head-sub"));
        EXPECT_TRUE(contains(elements[1], "<h2 class=\"page-break\">"));
        // The footer crediting the language model appears only when summary content is shown.
        EXPECT_FALSE(contains(bodyOf(page), "doc-footer"));
    }
}

TEST(HtmlExport, HeaderFlagsTilesAndTitles) {
    // Without the header flag only the eyebrow line goes.
    ExportOptions noHeader;
    // Switching off the header drops only the eyebrow line with the kind and date. The title,
    // tiles and participants stay.
    noHeader.includeHeader = false;
    const std::string header = bodyElements(TranscriptExporter::html(withSummary(richSummary()), noHeader))[0];
    EXPECT_FALSE(contains(header, "eyebrow"));
    EXPECT_TRUE(contains(header, "<h1>") && contains(header, "class=\"meta\"") && contains(header, "class=\"people\""));

    // One speaker, no summary: the duration tile alone, and no participants.
    const std::string single = bodyElements(TranscriptExporter::html(
        makeTranscript({word("Привет", 0, 1)}, {SpeakerSpan{WordRange(0, 0), "A"}}), ExportOptions{}))[0];
    // One speaker and no summary leave only the duration tile. The participants line keeps the
    // source file name but lists no names.
    EXPECT_EQ(occurrences(single, "meta-lbl"), 1u);
    EXPECT_TRUE(contains(single, "<div class=\"people\"><span class=\"mono\">встреча.m4a</span></div>"));

    // The quotes tile appears while fewer than four tiles are present.
    Summary fewTiles = richSummary();
    // Dropping the checklist leaves three tiles: duration, speakers and sections. The quote count
    // 2 then takes the fourth place; with the full fixture the tasks tile held it and no quote
    // tile showed.
    fewTiles.checklist.clear();
    const std::string withQuotes = bodyElements(TranscriptExporter::html(withSummary(fewTiles), ExportOptions{}))[0];
    EXPECT_TRUE(contains(withQuotes, "<div class=\"meta-val\">2</div><div class=\"meta-lbl\">цитат</div>"));

    // Title: the summary's, else the option, else the source file name.
    Summary untitled = richSummary();
    // An empty summary title counts as absent, so the title option is used for both the title
    // element and the h1.
    untitled.title = "";
    ExportOptions titled;
    titled.title = "Свой & заголовок";
    const std::string page = TranscriptExporter::html(withSummary(untitled), titled);
    EXPECT_TRUE(contains(page, "<title>Свой &amp; заголовок</title>"));
    EXPECT_TRUE(contains(page, "<h1>Свой &amp; заголовок</h1>"));

    // Names are listed sorted.
    const std::string names = bodyElements(TranscriptExporter::html(
        makeTranscript({word("a", 0, 1)}, {}, {{"S1", "Beta"}, {"S2", "Alpha"}}), ExportOptions{}))[0];
    // S1 named Beta and S2 named Alpha come out as Alpha, Beta, so the list is sorted by name
    // rather than kept in the order given.
    EXPECT_TRUE(contains(names, "<b>Участники:</b> Alpha, Beta · "));
}

TEST(HtmlExport, QuotesShownInSectionsAreNotRepeatedAndEmptyPartsLeaveNoTrace) {
    Summary summary = richSummary();
    summary.overview = "";
    summary.tags.clear();
    summary.checklist.clear();
    Summary::Section empty;
    empty.title = "Пусто";
    Summary::Section onlyCallout;
    onlyCallout.title = "Только врезка";
    onlyCallout.body = {Summary::Block::makeCallout({Summary::Callout::Kind::accent, std::nullopt, "Т", {}})};
    Summary::Section firstQuote;
    firstQuote.title = "Первая цитата";
    firstQuote.body = {Summary::Block::makeQuote(0), Summary::Block::makeQuote(-1)};
    // The sections are: one with nothing in it, one with a bare callout, one whose quote blocks
    // point at quote 0 and at -1, and the fixture's notes section, which shows quote 1.
    summary.sections = {empty, onlyCallout, firstQuote, summary.sections[2]};

    const std::string body = bodyOf(TranscriptExporter::html(withSummary(summary), ExportOptions{}));
    // A section with no items and no body is left out entirely, title included.
    EXPECT_FALSE(contains(body, "Пусто"));
    EXPECT_TRUE(contains(body,
                         "<h2>Только врезка</h2></div><div class=\"section-body\">\n"
                         "<aside class=\"box\"><h4>Т</h4></aside>\n</div></section>"));
    // Quote 0, at 42 seconds, gives this section its 0:42 time. The -1 block is skipped like any
    // other out-of-range index.
    EXPECT_TRUE(contains(body, "<h2>Первая цитата</h2><span class=\"at\">0:42</span>"));
    // Each quote now appears once, inside a section. The needle ends at the closing quote mark, so
    // quote-author divs are not counted.
    EXPECT_EQ(occurrences(body, "class=\"quote\""), 2u);
    // With every quote already shown in a section, the separate Цитаты list is left out.
    EXPECT_FALSE(contains(body, "<h2>Цитаты</h2>"));
    EXPECT_FALSE(contains(body, "class=\"lead\"") || contains(body, "class=\"tags\"") ||
                 contains(body, "class=\"tasks\""));
    // The footer stays because summary sections are still shown.
    EXPECT_TRUE(contains(body, "doc-footer"));

    // Without time codes neither sections nor quotes carry times; a quote with
    // no speaker then has no author line.
    ExportOptions noTimes;
    noTimes.includeTimecodes = false;
    const std::string plain = bodyOf(TranscriptExporter::html(withSummary(summary), noTimes));
    EXPECT_FALSE(contains(plain, "class=\"at\"") || contains(plain, "class=\"tc\""));
    EXPECT_TRUE(contains(plain, "<div class=\"quote\">бюджет &quot;растёт&quot;</div>"));
    // Quote 0 has no speaker, so with times off it has no author line at all. Quote 1 keeps its
    // speaker B alone.
    EXPECT_TRUE(contains(plain, "<div class=\"quote-author\">B</div>"));
}

TEST(HtmlExport, ItemsWithOneDueDateGiveATwoColumnTable) {
    Summary summary = richSummary();
    // No item has an assignee but one has a due date. The Кто column therefore goes, and the
    // missing date shows as a dash.
    summary.sections[0].items = {{"Раз", std::nullopt, std::nullopt, std::nullopt},
                                 {"Два", std::nullopt, "завтра", std::nullopt}};
    const std::string body = bodyOf(TranscriptExporter::html(withSummary(summary), ExportOptions{}));
    EXPECT_TRUE(contains(body,
                         "<table class=\"decisions\"><thead><tr><th>Решение</th><th>Когда</th></tr></thead>"
                         "<tbody><tr><td>Раз</td><td class=\"when\">—</td></tr>"
                         "<tr><td>Два</td><td class=\"when\">завтра</td></tr></tbody></table>"));
}

TEST(HtmlExport, TranscriptSectionVariants) {
    Transcript transcript = twoSpeakerTranscript();
    // The readable text holds two parts separated by four line feeds.
    transcript.setReadable(ReadableVersion{"one\n\n\n\ntwo & <three>", "model", 1, transcript.createdAt(), 0});
    ExportOptions readable;
    readable.preferReadable = true;
    // Readable text is split into paragraphs at blank lines, with no empty paragraph in between.
    // It carries no time codes or names even though both options are on, and it is escaped like
    // the rest.
    EXPECT_EQ(bodyElements(TranscriptExporter::html(transcript, readable)).back(),
              "<h2 class=\"page-break\">Расшифровка</h2><p class=\"speech\">one</p>"
              "<p class=\"speech\">two &amp; &lt;three&gt;</p>");

    // An empty readable text falls back to the paragraphs; so does preferReadable off.
    transcript.setReadable(ReadableVersion{"", "model", 1, transcript.createdAt(), 0});
    // bare also turns off time codes and speakers, so the fallback paragraphs show only the spoken
    // text.
    ExportOptions bare = readable;
    bare.includeTimecodes = false;
    bare.includeSpeakers = false;
    EXPECT_EQ(bodyElements(TranscriptExporter::html(transcript, bare)).back(),
              "<h2 class=\"page-break\">Расшифровка</h2><p class=\"speech\">Привет, коллеги. Начнём с "
              "&lt;бюджета&gt;.</p><p class=\"speech\">Да, давайте Kubernetes.</p>");

    ExportOptions noTranscript;
    noTranscript.includeTranscript = false;
    // With the transcript off and no summary, the page body is the header alone.
    EXPECT_EQ(bodyElements(TranscriptExporter::html(transcript, noTranscript)).size(), 1u);
}
