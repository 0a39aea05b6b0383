/*
 * Tests MenuPanelView, the panel content driven by a MenuPanelModel: a header, queue rows with
 * bars, an optional note, a count of hidden rows and a list of action rows. Each test changes the
 * model and then reads the view back, either through its visible LPText children and action-row
 * titles or by rendering it and scanning pixels for hairlines and bar fill. The fixture sets
 * Russian on the shared Localizer before building the model and view on it, so every test starts
 * from Russian texts and later language switches re-text the same view.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/UI/MenuBar/MenuPanelView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QImage>
#include <QLayout>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Row = MenuPanelModel::Row;

Row waitingRow(const QString& name, const QString& detail = "queued", bool failed = false) {
    // The aggregate's third field is false here and true in runningRow, and a waiting row carries
    // no fraction.
    return Row{platform::UUID::random(), name, false, std::nullopt, detail, failed};
}

Row runningRow(const QString& name, std::optional<double> fraction, const QString& detail = "Transcribing",
               bool failed = false) {
    return Row{platform::UUID::random(), name, true, fraction, detail, failed};
}

class MenuPanelViewTest : public ::testing::Test {
protected:
    MenuPanelViewTest() : localizer(Localizer::shared()) {
        localizer.setLanguage(InterfaceLanguage::russian);
        model = std::make_unique<MenuPanelModel>(localizer);
        view = std::make_unique<MenuPanelView>(*model, localizer);
    }

    // Lays the view out at its natural size and draws it.
    QImage render() {
        // Sizing to sizeHint and activating the layout before the grab makes the image match the
        // current model.
        view->resize(view->sizeHint());
        view->layout()->activate();
        return view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    std::vector<QString> actionTitles() const {
        std::vector<QString> titles;
        for (const MenuRow* row : view->actionRows()) titles.push_back(row->title());
        return titles;
    }

    std::vector<LPText*> shownTexts() const {
        std::vector<LPText*> texts;
        for (LPText* text : view->findChildren<LPText*>())
            if (text->isVisibleTo(view.get()) && !text->text().isEmpty()) texts.push_back(text);
        return texts;
    }

    LPText* shownText(const QString& whole) const {
        // Compares the full text, not the elided shownText, so long names are found even when they
        // are shortened on screen.
        for (LPText* text : shownTexts())
            if (text->text() == whole) return text;
        return nullptr;
    }

    bool showsTextStartingWith(const QString& start) const {
        for (LPText* text : shownTexts())
            if (text->text().startsWith(start)) return true;
        return false;
    }

    // The rows of pixels at x that are hairlines.
    static std::vector<int> hairlineRows(const QImage& image, int x) {
        std::vector<int> rows;
        for (int y = 0; y < image.height(); ++y)
            if (QColor(image.pixel(x, y)) == MP::edge) rows.push_back(y);
        return rows;
    }

    Localizer& localizer;
    std::unique_ptr<MenuPanelModel> model;
    std::unique_ptr<MenuPanelView> view;
};

TEST_F(MenuPanelViewTest, ANewModelShowsTheHeaderTheHintAndTheFixedActions) {
    const QImage image = render();
    EXPECT_EQ(image.width(), 340);
    EXPECT_EQ(QColor(image.pixel(2, image.height() / 2)), MP::paper);
    EXPECT_EQ(QColor(image.pixel(337, 2)), MP::paper);
    // Header | body | actions, each parted by a full-width hairline; the one
    // above Quit is inset with the rows.
    EXPECT_EQ(hairlineRows(image, 2).size(), 2u);
    EXPECT_EQ(hairlineRows(image, 170).size(), 3u);

    EXPECT_TRUE(shownText(QStringLiteral("Лорвейн")));
    EXPECT_TRUE(shownText(QStringLiteral("Очередь пуста")));
    EXPECT_TRUE(shownText(QStringLiteral("Перетащите запись сюда — окно открывать не нужно")));
    EXPECT_EQ(actionTitles(),
              (std::vector<QString>{"Выбрать файлы…", "Открыть библиотеку", "Настройки…", "Завершить «Лорвейн»"}));
    const auto rows = view->actionRows();
    // The first action is drawn normally, while Settings and Quit are muted.
    EXPECT_FALSE(rows[0]->isMuted());
    EXPECT_TRUE(rows[2]->isMuted());
    EXPECT_TRUE(rows[3]->isMuted());

    // A language switch changes every fixed text; the headline keeps what it was given.
    model->setRows({waitingRow("a.wav")});
    model->setHiddenRows(1);
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_TRUE(shownText(QStringLiteral("Lorvane")));
    EXPECT_TRUE(shownText(QStringLiteral("Очередь пуста")));
    // One queued row with one hidden gives the extra line, now in English.
    EXPECT_TRUE(shownText(QStringLiteral("and 1 more recording")));
    EXPECT_EQ(actionTitles(), (std::vector<QString>{"Open library", "Choose files…", "Settings…", "Quit Lorvane"}));
    // Clearing the rows brings the drop hint back, in the current language.
    model->setRows({});
    EXPECT_TRUE(shownText(QStringLiteral("Drop a recording here — no need to open the window")));
}

TEST_F(MenuPanelViewTest, TheHiddenCountTakesTheRightWordForm) {
    std::vector<Row> five;
    for (int index = 0; index < 5; ++index) five.push_back(waitingRow(QString("take-%1.wav").arg(index)));
    model->setRows(five);
    // Russian picks among three word forms by the final digits: 1, 21 and 101 take "запись"; 3, 4
    // and 22 take "записи"; 5 and 11 to 14 take "записей", since the teens are exceptions. English
    // adds an s to every count except 1.
    const struct {
        int count;
        const char* russian;
        const char* english;
    } cases[] = {
        {1, "и ещё 1 запись", "and 1 more recording"},      {3, "и ещё 3 записи", "and 3 more recordings"},
        {4, "и ещё 4 записи", "and 4 more recordings"},     {5, "и ещё 5 записей", "and 5 more recordings"},
        {11, "и ещё 11 записей", "and 11 more recordings"}, {12, "и ещё 12 записей", "and 12 more recordings"},
        {14, "и ещё 14 записей", "and 14 more recordings"}, {21, "и ещё 21 запись", "and 21 more recordings"},
        {22, "и ещё 22 записи", "and 22 more recordings"},  {101, "и ещё 101 запись", "and 101 more recordings"},
    };
    for (const auto& entry : cases) {
        model->setHiddenRows(entry.count);
        // The language is set on each pass, so the line is rebuilt in both languages at every
        // count.
        localizer.setLanguage(InterfaceLanguage::russian);
        EXPECT_TRUE(shownText(QString::fromUtf8(entry.russian))) << entry.count;
        localizer.setLanguage(InterfaceLanguage::english);
        EXPECT_TRUE(shownText(QString::fromUtf8(entry.english))) << entry.count;
    }
    model->setHiddenRows(0);
    EXPECT_FALSE(showsTextStartingWith("and "));
    // The line belongs to the queue body: with no rows it is not shown.
    model->setHiddenRows(4);
    model->setRows({});
    EXPECT_FALSE(showsTextStartingWith("and "));
    EXPECT_FALSE(showsTextStartingWith("и ещё"));
}

TEST_F(MenuPanelViewTest, BarsFillTheirShareOfTheTrack) {
    // A missing fraction and negative values fill nothing, and values above 1 fill the whole
    // track; the fill must land within one pixel of fraction × width.
    const struct {
        std::optional<double> fraction;
        double filled;
    } cases[] = {{0.4, 0.4}, {std::nullopt, 0}, {1.0, 1}, {-0.5, 0}, {7.0, 1}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.filled);
        model->setRows({runningRow("talk.wav", entry.fraction)});
        render();
        const auto bars = view->findChildren<LPProgressBar*>();
        LPProgressBar* bar = nullptr;
        // Keeps the last bar that is visible within the view; hidden bars may also exist.
        for (LPProgressBar* candidate : bars)
            if (candidate->isVisibleTo(view.get())) bar = candidate;
        ASSERT_TRUE(bar);
        const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int accentPixels = 0;
        int trackPixels = 0;
        // Sum of absolute RGB differences; each column counts as fill when it is nearer the accent
        // than the track, so antialiased edge columns fall on one side.
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel(image.pixel(x, 2));
            if (distance(pixel, LP::C::accent) < distance(pixel, MP::track))
                ++accentPixels;
            else
                ++trackPixels;
        }
        // The bar is 310 px wide, 30 less than the panel; with 0.4 that gives lround(124) = 124
        // accent columns, give or take one.
        EXPECT_EQ(image.width(), 340 - 30);
        EXPECT_NEAR(accentPixels, std::lround(entry.filled * image.width()), 1);
        if (entry.filled == 0) {
            EXPECT_EQ(QColor(image.pixel(image.width() / 2, 2)), MP::track);
        }
    }
}

TEST_F(MenuPanelViewTest, RowsNoteAndRequestsTakeTheirColoursAndPlaces) {
    model->setRows({waitingRow("broken.wav", "Could not read the file", true),
                    runningRow("late.wav", 0.2, "Stopped", true), waitingRow("next.wav", "queued · 3:25")});
    // A failed waiting row shows its name in the error colour and a muted detail, a failed running
    // row keeps an ink name and shows its detail in error, and a plain waiting row has a faint
    // name.
    EXPECT_EQ(shownText("broken.wav")->textColour(), LP::C::error);
    EXPECT_EQ(shownText("Could not read the file")->textColour(), LP::C::inkFourth);
    EXPECT_EQ(shownText("late.wav")->textColour(), LP::C::ink);
    EXPECT_EQ(shownText("Stopped")->textColour(), LP::C::error);
    EXPECT_EQ(shownText("next.wav")->textColour(), LP::C::inkThird);

    // A failure with no note still offers the retry.
    model->setNoteIsFailure(true);
    EXPECT_EQ(actionTitles().front(), QStringLiteral("Попробовать ещё раз"));
    // With no note, only the two full-width hairlines cross x 2.
    EXPECT_EQ(hairlineRows(render(), 2).size(), 2u);

    // A note without a fraction has no bar; with one it has.
    model->setRows({});
    model->setNote(QString("Модель загружается"));
    EXPECT_EQ(shownText("Модель загружается")->textColour(), LP::C::error);
    // Showing a note adds a third full-width hairline.
    EXPECT_EQ(hairlineRows(render(), 2).size(), 3u);
    // A bar exists for the note but stays hidden until a fraction is set.
    EXPECT_TRUE(view->findChildren<LPProgressBar*>().size() >= 1);
    const auto visibleBars = [&] {
        int count = 0;
        for (LPProgressBar* bar : view->findChildren<LPProgressBar*>()) count += bar->isVisibleTo(view.get());
        return count;
    };
    EXPECT_EQ(visibleBars(), 0);
    model->setNoteFraction(0.25);
    EXPECT_EQ(visibleBars(), 1);

    // Requests: one allow row each, the name as given, never a mnemonic or markup.
    model->setNoteIsFailure(false);
    // An ampersand and tags must appear verbatim in the title, and a 200-character name must not
    // widen the panel beyond 340.
    model->setTelegramRequests({{11, "Ann & <b>Co</b>"}, {22, QString(200, QChar('x'))}});
    const auto titles = actionTitles();
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles[0], QStringLiteral("Разрешить Ann & <b>Co</b>"));
    EXPECT_EQ(titles[1], QStringLiteral("Разрешить ") + QString(200, QChar('x')));
    EXPECT_EQ(render().width(), 340);
}

TEST_F(MenuPanelViewTest, EachRowCallsItsActionsInOrder) {
    std::vector<std::string> calls;
    model->setOnPickFiles([&] { calls.push_back("pick"); });
    model->setOnOpenLibrary([&] { calls.push_back("library"); });
    model->setOnOpenSettings([&] { calls.push_back("settings"); });
    model->setOnRetry([&] { calls.push_back("retry"); });
    // Allow receives the request's id, which may be negative.
    model->setOnAllow([&](int64_t id) { calls.push_back("allow " + std::to_string(id)); });
    model->setOnQuit([&] { calls.push_back("quit"); });
    model->setOnDismiss([&] { calls.push_back("dismiss"); });
    model->setNoteIsFailure(true);
    model->setTelegramRequests({{-100123, "Ann"}});
    render();

    // Retry calls its action before dismissing, the navigation actions dismiss first and then
    // call, and Allow and Quit do not dismiss.
    const struct {
        const char* title;
        std::vector<std::string> calls;
    } cases[] = {
        {"Попробовать ещё раз", {"retry", "dismiss"}}, {"Разрешить Ann", {"allow -100123"}},
        {"Выбрать файлы…", {"dismiss", "pick"}},       {"Открыть библиотеку", {"dismiss", "library"}},
        {"Настройки…", {"dismiss", "settings"}},       {"Завершить «Лорвейн»", {"quit"}},
    };
    for (const auto& entry : cases) {
        calls.clear();
        MenuRow* row = nullptr;
        for (MenuRow* candidate : view->actionRows())
            if (candidate->title() == QString::fromUtf8(entry.title)) row = candidate;
        ASSERT_TRUE(row) << entry.title;
        // The padding answers the click as well as the letters.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 3, 2));
        EXPECT_EQ(calls, entry.calls) << entry.title;
    }
}

TEST_F(MenuPanelViewTest, LongTextsStayWithinThePanel) {
    // A run of a's then a run of z's, so an ellipsis placed in the middle still leaves both ends
    // visible.
    const QString longName = QString(150, QChar('a')) + QString(150, QChar('z')) + ".wav";
    model->setRows({waitingRow(longName, "queued · 1:02:03"), runningRow(longName, 0.5)});
    const int oneLine = view->sizeHint().height();
    // Every tenth of 500 w's becomes a space, giving 50 words of 9 letters that the note can wrap
    // between.
    model->setNote(QString(500, QChar('w')).replace(QRegularExpression("(.{9})."), "\\1 "));
    const QImage image = render();
    EXPECT_EQ(image.width(), 340);
    // Wrapping the note must add more than 40 px to the height measured before it was set.
    EXPECT_GT(view->sizeHint().height(), oneLine + 40);

    int names = 0;
    for (LPText* text : shownTexts()) {
        if (text->text() != longName) continue;
        ++names;
        EXPECT_TRUE(text->shownText().contains(QChar(0x2026))) << text->shownText().toStdString();
        EXPECT_TRUE(text->shownText().startsWith('a'));
        EXPECT_TRUE(text->shownText().endsWith(".wav"));
        // Each long name stays on one line, with an ellipsis between its first letter and its
        // ".wav".
        EXPECT_LE(text->height(), QFontMetrics(LP::font(13)).height() + 2);
    }
    // The name is found once in each of the two rows.
    EXPECT_EQ(names, 2);
    LPText* detail = shownText("queued · 1:02:03");
    ASSERT_TRUE(detail);
    // The short detail beside the long waiting name is kept whole.
    EXPECT_EQ(detail->shownText(), QStringLiteral("queued · 1:02:03"));
}

}  // namespace
}  // namespace lorvane
