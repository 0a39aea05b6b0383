/*
 * Exercises SummaryPane under GoogleTest on top of the shared AppModelTest fixture. Each test
 * builds a TranscriptRecord, gives it a flat or structured summary and shows a fresh pane through
 * show(), which opens the record in the model before it constructs the pane. Checks find child
 * widgets by object name, read pixel colours from a grab of the whole scrolled column, and look at
 * model state after simulated clicks. The not-built test runs a real post-processing job against a
 * fake chat server, with an observer that refreshes the model whenever the queue changes. The last
 * test checks MarkdownText on its own for image loading and for which link schemes it opens.
 */
#include "../../App/Model/AppModelFixture.h"
#include "../Widgets/PixelChecks.h"
#include "LLMTesting/FakeChatServer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/UI/Transcript/CentredColumn.h"
#include "Lorvane/UI/Transcript/MarkdownText.h"
#include "Lorvane/UI/Transcript/SummaryPane.h"
#include "Lorvane/UI/Transcript/TimeLink.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/PostProcessing/PostProcessingObserver.h"
#include "Support/EventWait.h"
#include "Transcript/TranscriptFixtures.h"
#include "TranscriptScreenFixtures.h"

#include <QLabel>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Summary = StructuredSummary;
using testing::near;
using testing::section;

// A transcript like `transcript` that lasts `seconds`.
Transcript lasting(const Transcript& transcript, double seconds) {
    // Every field is copied from the source except the duration, which becomes `seconds`. The meta
    // line can then be checked against a known length: 3725 s is 1 h 2 min 5 s and shows as
    // "1:02:05".
    return Transcript(transcript.sourceFileName(), seconds, transcript.language(), transcript.createdAt(),
                      transcript.processingSeconds(), transcript.recognitionSeconds(), transcript.words(),
                      transcript.speakers(), transcript.paragraphs(), transcript.polished(), transcript.glossary(),
                      transcript.speakerNames(), transcript.summary(), transcript.structuredSummary(),
                      transcript.readable());
}

// One paragraph per speaker.
Transcript spokenBy(int speakers) {
    // Labels S0, S1, … are all distinct, so the pane finds exactly `speakers` participants. Each
    // paragraph holds the single word "слово".
    std::vector<testing::ParagraphText> paragraphs;
    for (int index = 0; index < speakers; ++index) paragraphs.push_back({"S" + std::to_string(index), "слово"});
    return testing::transcriptOfParagraphs(paragraphs);
}

// Holds at most one pane at a time. Each call to show() replaces pane_, which destroys the pane
// shown before it, so one test can show several records in turn.
class SummaryPaneTest : public testing::AppModelTest {
protected:
    // The pane in a shown window of 784 × 600.
    SummaryPane& show(const TranscriptRecord& record) {
        model().setOpenRecord(record);
        pane_ = std::make_unique<SummaryPane>(model(), record, localizer, settings);
        pane_->resize(784, 600);
        pane_->show();
        // EXPECT is used rather than ASSERT because GoogleTest's fatal assertions can only be used
        // in functions that return void, and this one returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane_.get()));
        settle();
        return *pane_;
    }
    // A short real-time wait lets queued layout, paint and language-change events run before
    // widgets are inspected.
    void settle() { QTest::qWait(20); }

    template <typename Widget>
    QList<Widget*> all() const {
        // The search goes recursively through the scroll area's content widget, so it finds
        // widgets nested at any depth of the column.
        return pane_->widget()->findChildren<Widget*>();
    }
    template <typename Widget = QWidget>
    Widget* named(const char* name) const {
        return pane_->widget()->findChild<Widget*>(QLatin1String(name));
    }
    QStringList labels(const char* name) const {
        // Texts are collected in findChildren order. The list is empty when no label has that
        // name, and the tests use this to assert that a label is absent.
        QStringList texts;
        for (QLabel* label : all<QLabel>())
            if (label->objectName() == QLatin1String(name)) texts << label->text();
        return texts;
    }
    // The whole column, also what lies below the view.
    QImage grab() const { return pane_->widget()->grab().toImage(); }
    // Maps a point from a descendant's coordinates into the column's coordinates, which are the
    // coordinates of the image grab() returns.
    QPoint in(QWidget* widget, QPoint point) const { return widget->mapTo(pane_->widget(), point); }
    QString notBuiltMessage() const {
        auto* message = named<LPText>("notBuiltMessage");
        // Returns an empty string when the panel has no message, so a failed comparison reports a
        // diff instead of dereferencing null.
        return message ? message->text() : QString();
    }

    std::unique_ptr<SummaryPane> pane_;
};

// A two-speaker transcript of 3725 s gives "1:02:05" and "2 участника". Switching the interface
// language must re-render the labels on the pane that is already shown.
TEST_F(SummaryPaneTest, MetaLineShowsDateLengthAndParticipants) {
    TranscriptRecord record = testing::recordOf(lasting(spokenBy(2), 3725));
    record.transcript.setSummary(TranscriptSummary{"Обзор", {}, {}, {}});
    show(record);
    EXPECT_EQ(labels("duration"), QStringList{"1:02:05"});
    EXPECT_EQ(labels("participants"), QStringList{"2 участника"});
    EXPECT_EQ(labels("date"), QStringList{QString::fromStdString(model().dateText(record))});
    localizer.setLanguage(InterfaceLanguage::english);
    settle();
    EXPECT_EQ(labels("participants"), QStringList{"2 participants"});
    EXPECT_EQ(labels("date"), QStringList{QString::fromStdString(model().dateText(record))});
    // The English date text differs from the Russian one, so the date check after the switch
    // really shows that the label was re-rendered.
    EXPECT_NE(model().dateText(record), dateText(record, InterfaceLanguage::russian, now));
    localizer.setLanguage(InterfaceLanguage::russian);

    // The cases walk through the Russian plural forms. One speaker gets no label at all. Counts of
    // 5 and 11 to 14 take "участников", because the teens always use that form. A count of 21
    // takes the singular form and 22 the "участника" form.
    const struct {
        int speakers;
        QStringList expected;
    } cases[] = {{1, {}},
                 {5, {"5 участников"}},
                 {11, {"11 участников"}},
                 {12, {"12 участников"}},
                 {14, {"14 участников"}},
                 {21, {"21 участник"}},
                 {22, {"22 участника"}}};
    for (const auto& entry : cases) {
        // Each call to show() below builds a new pane, so labels() only ever sees the current
        // record.
        TranscriptRecord many = testing::recordOf(spokenBy(entry.speakers));
        many.transcript.setSummary(TranscriptSummary{"Обзор", {}, {}, {}});
        show(many);
        EXPECT_EQ(labels("participants"), entry.expected) << entry.speakers;
    }
    // Without a speaker layer there is no count.
    TranscriptRecord silent = testing::recordOf(testing::transcriptOfParagraphs({{std::nullopt, "слово"}}));
    silent.transcript.setSummary(TranscriptSummary{"Обзор", {}, {}, {}});
    show(silent);
    EXPECT_TRUE(labels("participants").isEmpty());
}

// At a width of 784 the column keeps its 620 px measure and is centred in the viewport that the
// scroll bar leaves. With a 14 px bar, for example, x = (784 − 14 − 620) / 2 = 75.
TEST_F(SummaryPaneTest, TheColumnIsCentredAndNoWiderThanItsMeasure) {
    TranscriptRecord record = testing::recordOf(testing::twoSpeakerTranscript());
    record.transcript.setStructuredSummary(testing::thematicSummary());
    SummaryPane& pane = show(record);
    const int bar = pane.verticalScrollBar()->width();
    QWidget* content = pane.column()->content();
    EXPECT_EQ(content->width(), 620);
    EXPECT_EQ(content->x(), (784 - bar - 620) / 2);
    // At the window's smallest detail area nothing is cut.
    pane.resize(604, 600);
    settle();
    EXPECT_EQ(content->width(), 604 - bar);
    EXPECT_EQ(content->x(), 0);
    // The scroll area reaches the column's end.
    EXPECT_GE(pane.widget()->height(), content->y() + content->height());
}

// One summary that covers each rendering path. It has a section whose only block is a timed quote,
// an untimed section with a paragraph and two callouts, a point with Markdown and HTML, three
// assignments with one row missing an assignee, and a single assignment.
TEST_F(SummaryPaneTest, DrawsBlocksTheirHeadersAndTheirColours) {
    Summary summary;
    summary.title = "Итоги";
    // The quote's time is 125 s and it has no speaker. Its polished wording, "Сказано лучше", is
    // what the pane must display.
    summary.quotes = {Summary::Quote{"сказано так", WordRange(0, 1), 125, std::nullopt, "Сказано лучше"}};
    summary.sections = {
        section("С временем", {}, {Summary::Block::makeQuote(0)}),
        section("Без времени", {},
                {Summary::Block::makeParagraph("Это **важно**"),
                 Summary::Block::makeCallout({Summary::Callout::Kind::accent, std::nullopt, "Главное", {"Раз"}}),
                 Summary::Block::makeCallout({Summary::Callout::Kind::caution, std::nullopt, "Риск", {"Два"}})}),
        section("Пункты", {{"Пункт **важно** <b>x</b> & y", std::nullopt, std::nullopt, 3}}),
        section("Поручения", {{"Первое", "Анна", std::nullopt, std::nullopt},
                              {"Второе", std::nullopt, "завтра", std::nullopt},
                              {"Третье", "Борис", std::nullopt, std::nullopt}}),
        section("Одно", {{"Единственное", "Анна", std::nullopt, std::nullopt}}),
    };
    TranscriptRecord record = testing::recordOf(testing::twoSpeakerTranscript());
    record.transcript.setStructuredSummary(summary);
    show(record);

    // Headers: serif titles over pieces (with a link only when timed), captions otherwise.
    const QList<LPText*> titles = all<LPText>();
    QStringList serifTitles;
    for (LPText* text : titles)
        if (text->objectName() == QLatin1String("blockTitle")) {
            serifTitles << text->text();
            EXPECT_EQ(text->font().family(), LP::serifFamily());
            EXPECT_EQ(text->font().weight(), LP::serifFont(19, LP::Weight::medium).weight());
        }
    // Only sections with body blocks get serif titles. Sections made only of items get upper-case
    // captions instead.
    EXPECT_EQ(serifTitles, (QStringList{"С временем", "Без времени"}));
    QStringList captions;
    for (LPCaption* caption : all<LPCaption>()) captions << caption->text();
    EXPECT_EQ(captions, (QStringList{"ПУНКТЫ", "ПОРУЧЕНИЯ", "ОДНО"}));
    QList<double> links;
    for (TimeLink* link : all<TimeLink>()) links << link->seconds();
    // The first section takes 125 from its quote, so its header link and the quote link both point
    // to 125. The point carries its own time of 3.
    EXPECT_EQ(links, (QList<double>{125, 125, 3})) << "block header, quote, point";

    // The quote shows its polished wording and, without a speaker, only its time.
    EXPECT_EQ(named<LPText>("quoteText")->text(), "Сказано лучше");
    // The image is grabbed once, after layout has settled. All pixel checks below read from it.
    const QImage image = grab();
    auto* stripe = named("quoteStripe");
    EXPECT_TRUE(near(image.pixelColor(in(stripe, {1, stripe->height() / 2})), QColor(227, 206, 180)));

    // Callouts: stripe and fill by kind, titles as stored.
    QList<QWidget*> callouts;
    // Callouts are found through their title labels' parents. findChildren order follows creation
    // order, so the accent callout comes first.
    for (QLabel* label : all<QLabel>())
        if (label->objectName() == QLatin1String("calloutTitle")) callouts << label->parentWidget();
    ASSERT_EQ(callouts.size(), 2);
    const struct {
        QColor stripe, fill;
        QString title;
    } expectedCallouts[] = {{LP::C::accent, LP::C::accentSoft, "Главное"}, {LP::C::warn, LP::C::paperWarm, "Риск"}};
    for (int index = 0; index < 2; ++index) {
        QWidget* callout = callouts[index];
        const int middle = callout->height() / 2;
        // Sampling x = 1 for the stripe and x = 8 for the fill assumes the stripe is narrower than
        // 8 px.
        EXPECT_TRUE(near(image.pixelColor(in(callout, {1, middle})), expectedCallouts[index].stripe));
        EXPECT_TRUE(near(image.pixelColor(in(callout, {8, middle})), expectedCallouts[index].fill));
        EXPECT_EQ(callout->findChild<QLabel*>(QStringLiteral("calloutTitle"))->text(), expectedCallouts[index].title);
    }

    // Markdown in pieces only: bold in the paragraph, asterisks and tags as typed in the point.
    const QList<MarkdownText*> marked = all<MarkdownText>();
    // Three MarkdownText widgets are expected, and the first one is the section paragraph.
    ASSERT_EQ(marked.size(), 3);
    QTextDocument* paragraph = marked[0]->document();
    EXPECT_EQ(paragraph->toPlainText(), "Это важно");
    QTextCursor cursor(paragraph);
    // In "Это важно", position 6 falls on "ж" (Э0 т1 о2 space3 в4 а5 ж6), which is inside the
    // bolded word.
    cursor.setPosition(6);
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    bool pointShown = false;
    // The point is shown as an LPText whose text equals the raw input, so its asterisks and tags
    // are not interpreted.
    for (LPText* text : titles) pointShown = pointShown || text->text() == "Пункт **важно** <b>x</b> & y";
    EXPECT_TRUE(pointShown);

    // Assignments: alternating fills, rules between rows only, "—" for no assignee.
    QList<QWidget*> rows;
    QList<QWidget*> rules;
    for (QWidget* widget : all<QWidget>()) {
        if (widget->objectName() == QLatin1String("assignment")) rows << widget;
        if (widget->objectName() == QLatin1String("assignmentRule")) rules << widget;
    }
    // Four rows: three from "Поручения" and one from "Одно". Rules sit only between rows of the
    // same section, so there are two.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rules.size(), 2) << "two between three rows, none under one";
    // Fills alternate within a section and start again at paperWarm in the next one, so the single
    // row of "Одно" is warm. Each row is sampled 3 px from its top.
    const QColor fills[] = {LP::C::paperWarm, LP::C::paper, LP::C::paperWarm, LP::C::paperWarm};
    for (int index = 0; index < 4; ++index)
        EXPECT_TRUE(near(image.pixelColor(in(rows[index], {rows[index]->width() / 2, 3})), fills[index])) << index;
    for (QWidget* rule : rules)
        EXPECT_TRUE(near(image.pixelColor(in(rule, {rule->width() / 2, 0})), QColor(239, 235, 228)));
    // The second assignment has no assignee, so its cell shows a dash.
    EXPECT_EQ(rows[1]->findChild<LPText*>(QStringLiteral("assignee"))->text(), "—");
}

TEST_F(SummaryPaneTest, TimeLinksRevealTheirOwnMoment) {
    // With 200 paragraphs the transcript runs far past both link times, 10 s and 125 s, so both
    // targets lie within it.
    TranscriptRecord record = testing::recordOf(testing::longTranscript(200));
    Summary summary;
    summary.title = "Итоги";
    summary.sections = {section(
        "Пункты", {{"первый", std::nullopt, std::nullopt, 125.0}, {"второй", std::nullopt, std::nullopt, 10.0}})};
    record.transcript.setStructuredSummary(summary);
    SummaryPane& pane = show(record);
    QWidget* column = pane.widget();
    const std::vector<TranscriptSegment> segments = record.transcript.segments();
    for (TimeLink* link : all<TimeLink>()) {
        // The mode is reset to summary before each click, so the switch to verbatim is observed
        // again for each link.
        model().setTextMode(TextMode::summary);
        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_EQ(model().textMode(), TextMode::verbatim);
        testing::processEventsPollingUntil([&] { return model().scrollTarget().has_value(); });
        const auto target = static_cast<size_t>(*model().scrollTarget());
        // The target must be the last segment that starts no later than the link time plus 0.5 s.
        // For the link at 10.0, that segment starts at or before 10.5 and the next one starts
        // after 10.5.
        EXPECT_LE(segments[target].startSeconds(), link->seconds() + 0.5);
        EXPECT_TRUE(target + 1 == segments.size() || segments[target + 1].startSeconds() > link->seconds() + 0.5);
        // Clearing the target makes the next iteration's poll wait for a fresh value.
        model().setScrollTarget(std::nullopt);
    }
    // Clicking a link changes the model only; the pane keeps the same column widget.
    EXPECT_EQ(pane.widget(), column) << "the pane itself did not change";
}

// Refreshes the model after every change of the post-processing queue, as the
// application's delegate does.
class SummaryRefreshOnChange : public PostProcessingObserver {
public:
    explicit SummaryRefreshOnChange(AppModel& model) : model_(model) {}
    // Calling refreshAfterPostProcessing on each queue change lets buildingSummaries empty once
    // the job ends, and the test polls for that.
    void postProcessingDidChange(PostProcessingQueue&) override { model_.refreshAfterPostProcessing(); }

private:
    // Held as a reference, so the model must outlive the observer. The test's model fixture
    // provides that.
    AppModel& model_;
};

TEST_F(SummaryPaneTest, NotBuiltPanelOffersWhatHelps) {
    // These are the three panel messages. The cases below map the building and LLM-enabled flags
    // onto them.
    const QString building = "Собираю. Это займёт минуту-другую — запись читает языковая модель.";
    const QString ready =
        "Текст готов, разбор по нему ещё не делали. Конспект собирается языковой моделью и "
        "занимает минуту-другую.";
    const QString notConnected =
        "Разбор делает языковая модель, а она пока не подключена. Ключ вписывается в "
        "настройках — там же выбирается, чем считать: облаком или моделью на этом "
        "компьютере.";
    const TranscriptRecord record = testing::recordNamed("a.m4a");
    // A configured model at a port of this machine that nothing listens on.
    quint16 closedPort = 0;
    {
        // Listening on port 0 takes a free port from the system. The server closes at the end of
        // the block, which leaves a known local port where nothing listens.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    settings.setLLMEndpoint("http://127.0.0.1:" + std::to_string(closedPort) + "/v1");
    const struct {
        bool building;
        bool ready;
        QString expected;
    } cases[] = {{true, false, building}, {true, true, building}, {false, true, ready}, {false, false, notConnected}};
    for (const auto& entry : cases) {
        // The case's `ready` flag is what switches the LLM on or off.
        settings.setLLMEnabled(entry.ready);
        model().setBuildingSummaries(entry.building ? std::set<platform::UUID>{record.id} : std::set<platform::UUID>{});
        show(record);
        EXPECT_EQ(notBuiltMessage(), entry.expected);
        EXPECT_TRUE(named("notBuilt"));
    }

    // Open settings: the record closes and the settings show.
    model().setBuildingSummaries({});
    settings.setLLMEnabled(false);
    storeAndReload({record});
    show(record);
    // With the LLM disabled, the panel's single primary button leads to settings. Pressing it
    // closes the record and selects the settings item in the sidebar.
    auto* open = pane_->widget()->findChild<LPPrimaryButton*>();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "Открыть настройки");
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_FALSE(model().openRecord());
    EXPECT_EQ(model().sidebarItem(), SidebarItem::settings);
    // show() reopens the record, so the second press is checked from an open record as well.
    show(record);
    QTest::mouseClick(pane_->widget()->findChild<LPPrimaryButton*>(), Qt::LeftButton);
    EXPECT_EQ(model().sidebarItem(), SidebarItem::settings);

    // Build: the panel says so at once, and offers the build again when the job failed.
    // The model's server holds its failure until the building panel has been seen.
    testing::FakeChatServer server;
    // The reply is held until release(), so the building message can be seen. Its 500 status then
    // makes the job fail, and the panel must go back to offering the build.
    server.setDefaultReply({.status = 500, .body = "{}", .hold = true});
    settings.setLLMEndpoint(server.baseURL() + "/v1");
    settings.setLLMEnabled(true);
    // The shared pointer stays alive for the rest of the test, so the queue keeps a live observer.
    const auto observer = std::make_shared<SummaryRefreshOnChange>(model());
    postProcessing.setObserver(observer);
    show(record);
    auto* build = pane_->widget()->findChild<LPPrimaryButton*>();
    ASSERT_TRUE(build);
    EXPECT_EQ(build->text(), "Собрать конспект");
    QTest::mouseClick(build, Qt::LeftButton);
    // The click marks the record as building straight away, before any network reply arrives.
    EXPECT_EQ(model().buildingSummaries(), std::set<platform::UUID>{record.id});
    settle();
    EXPECT_EQ(notBuiltMessage(), building);
    server.release();
    testing::processEventsPollingUntil([&] { return model().buildingSummaries().empty(); });
    settle();
    EXPECT_EQ(notBuiltMessage(), ready);

    localizer.setLanguage(InterfaceLanguage::english);
    settle();
    // The build button's label is re-localised in place when the language changes.
    EXPECT_EQ(pane_->widget()->findChild<LPPrimaryButton*>()->text(), "Build the summary");
    localizer.setLanguage(InterfaceLanguage::russian);
}

TEST_F(SummaryPaneTest, MarkdownLoadsNothingAndOpensOnlyWebAndMailLinks) {
    // A named pipe as the image: a read would stall the test.
    const std::filesystem::path pipe = folder / "image.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The text mixes a local Markdown image, a remote Markdown image and a raw <img> tag that
    // points at the pipe.
    MarkdownText text(QString::fromStdString("до ![a](" + pipe.string() +
                                             ") ![b](https://example.com/b.png) "
                                             "<img src=\"" +
                                             pipe.string() + "\"> после"),
                      LP::font(14), LP::C::inkBody, 7);
    text.resize(400, text.heightForWidth(400));
    text.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&text));
    (void)text.grab();
    bool images = false;
    // Every fragment of every block is scanned, because an image would show up as an image char
    // format, not in the plain text.
    for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            images = images || fragment.fragment().charFormat().isImageFormat();
    EXPECT_FALSE(images);
    EXPECT_TRUE(text.document()->toPlainText().contains("<img src=")) << "raw HTML shows as text";

    const struct {
        const char* url;
        bool opens;
    } links[] = {{"https://example.com", true}, {"HTTP://example.com", true},   {"mailto:a@b.c", true},
                 {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"relative/path", false}};
    for (const auto& link : links) EXPECT_EQ(MarkdownText::opensExternally(QUrl(link.url)), link.opens) << link.url;
}

}  // namespace
}  // namespace lorvane
