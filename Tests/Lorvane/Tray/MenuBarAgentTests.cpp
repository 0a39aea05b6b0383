/*
 * Tests the menu-bar marks, the status sentences and the tray agent built by MenuBarAgentTest. The
 * marks tests render glyphs to images and count pixels: the progress fill grows from the bottom in
 * a fixed number of steps, each composed once, and the program's glyphs are grey with a red reject
 * variant. The agent tests change the queue, the fake engine readiness and the pending chats, then
 * call updateMark or updateDockTile and read what RecordingTray and RecordingDockTile received.
 * Clicks go through RecordingTray::click, so a right click raises aboutToShow before the agent's
 * handler runs.
 */
#include "Lorvane/Tray/MenuBarMarks.h"
#include "Lorvane/Tray/MenuBarTexts.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "MenuBarAgentFixture.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <limits>

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using QueueKind = QueueItemState::Kind;

QImage imageOf(const QIcon& icon) { return icon.pixmap(MenuBarMarks::side).toImage(); }

// Rows of the image, counted from the bottom, that hold any opaque pixel.
int filledRowsFromBottom(const QImage& image) {
    int rows = 0;
    for (int y = image.height() - 1; y >= 0; --y) {
        bool any = false;
        for (int x = 0; x < image.width(); ++x) any = any || qAlpha(image.pixel(x, y)) > 0;
        // Counting stops at the first row with no opaque pixel, so only the band touching the
        // bottom is counted; a fill over rows 3 to 17 of 18 gives 15.
        if (!any) break;
        ++rows;
    }
    return rows;
}

// Glyphs for the fill's geometry: an empty working glyph and a fill glyph
// that covers the whole square, so every opaque pixel is the fill's.
void writeFillGlyphs(const fs::path& folder) {
    const std::string empty =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18"></svg>)";
    testing::writeFile(folder / "menubar-working-template.svg", empty);
    testing::writeFile(folder / "menubar-fill-template.svg",
                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 18 18">)"
                       R"(<rect width="18" height="18" fill="#000"/></svg>)");
}

TEST(MenuBarMarks, FillStepsClampAndRound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::optional<double> fraction;
        int steps;
        int step;
    } cases[] = {
        {0.3, 8, 2},   {0.3, 4, 1}, {std::nullopt, 8, 0}, {-0.5, 8, 0},
        {nan, 8, 0},   {1.7, 8, 8}, {1.7, 4, 4},          {0.0625, 8, 1},  // a half rounds up
        {0.999, 8, 8},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(fillStep(entry.fraction, entry.steps), entry.step)
            << entry.fraction.value_or(-99) << " of " << entry.steps;
    // Step 0 still has a visible height, and the last step stays short of the 18-pixel side.
    EXPECT_NEAR(fillHeight(0, 8), 2.79, 1e-9);
    EXPECT_NEAR(fillHeight(8, 8), 15.48, 1e-9);
}

TEST(MenuBarMarks, TheFillRisesFromTheBottomAndEachStepIsComposedOnce) {
    testing::TemporaryFolder folder;
    writeFillGlyphs(folder.path());
    MenuBarMarks marks(QString::fromStdString(folder.path().string()), 8);
    const int first = filledRowsFromBottom(imageOf(*marks.working(0)));
    const int last = filledRowsFromBottom(imageOf(*marks.working(8)));
    // One row of tolerance allows for antialiasing: heights of 2.79 and 15.48 show as about 3 and
    // 15 rows.
    EXPECT_NEAR(first, 3, 1);
    EXPECT_NEAR(last, 15, 1);
    EXPECT_LT(first, filledRowsFromBottom(imageOf(*marks.working(4))));
    // The large image fills the same share.
    EXPECT_NEAR(filledRowsFromBottom(marks.working(8)->pixmap(36).toImage()), 31, 1);
    // 27 requests over steps 0 to 8 still compose only 9 images, so each step is composed on first
    // use and then reused.
    for (int round = 0; round < 3; ++round)
        for (int step = 0; step <= 8; ++step) marks.working(step);
    EXPECT_EQ(marks.composedCount(), 9);
}

TEST(MenuBarMarks, TheProgramsGlyphsAreGreyAndTheRejectMarkRed) {
    MenuBarMarks marks(MenuBarMarks::programFolder(), 8);
    for (MarkState mark : {MarkState::idle, MarkState::alert, MarkState::drop, MarkState::working}) {
        const auto icon = marks.icon(mark);
        ASSERT_TRUE(icon) << static_cast<int>(mark);
        const QImage image = imageOf(*icon);
        EXPECT_EQ(image.width(), 18);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = QColor::fromRgba(image.pixel(x, y));
                // Only fully opaque pixels are checked, as antialiased edges are partly
                // transparent.
                if (pixel.alpha() < 255) continue;
                ++opaque;
                EXPECT_EQ(pixel.rgb(), MenuBarMarks::grey.rgb()) << x << "," << y;
            }
        EXPECT_GT(opaque, 20) << static_cast<int>(mark);
    }
    const QImage idle = imageOf(*marks.icon(MarkState::idle));
    const QImage reject = imageOf(*marks.icon(MarkState::reject));
    for (int y = 0; y < idle.height(); ++y)
        for (int x = 0; x < idle.width(); ++x) {
            // The reject mark keeps the idle mark's exact alpha shape, with its opaque pixels red
            // instead of grey.
            EXPECT_EQ(qAlpha(reject.pixel(x, y)), qAlpha(idle.pixel(x, y)));
            if (qAlpha(idle.pixel(x, y)) == 255) {
                EXPECT_EQ(QColor(reject.pixel(x, y)), MenuBarMarks::red);
            }
        }
    // A folder without glyphs has no marks.
    testing::TemporaryFolder empty;
    MenuBarMarks missing(QString::fromStdString(empty.path().string()), 8);
    EXPECT_FALSE(missing.icon(MarkState::idle));
    EXPECT_FALSE(missing.icon(MarkState::reject));
    EXPECT_FALSE(missing.working(3));
}

// The size is the fraction times the byte total in decimal megabytes: 0.5 × 482,344,960 =
// 241,172,480 bytes, shown as 241.2 MB, with a comma in Russian. A fraction of 3 clamps to the
// whole 482.3 MB. A fraction that is zero, negative or NaN, or a missing total, gives the
// size-unknown sentence.
TEST(MenuBarTexts, StatusSentencesInBothLanguages) {
    const struct {
        EngineReadiness readiness;
        std::string russian;
        std::string english;
    } cases[] = {
        {EngineReadiness::idle(), "Модели ещё не загружены", "Models aren’t loaded yet"},
        {EngineReadiness::loading(), "Готовлю модель…", "Preparing the model…"},
        {EngineReadiness::warmingUp(), "Разогреваю модель…", "Warming up the model…"},
        {EngineReadiness::ready(), "Готово к работе", "Ready to go"},
        {EngineReadiness::verifying(3, 21), "Проверяю модель: 3 из 21 файлов", "Verifying the model: 3 of 21 files"},
        {EngineReadiness::failed("x"), "Не удалось подготовить модель: x", "Couldn’t prepare the model: x"},
        {EngineReadiness::downloading(0.5, 482'344'960), "Скачиваю модель: 241,2 МБ из 482,3 МБ",
         "Downloading the model: 241.2 MB of 482.3 MB"},
        {EngineReadiness::downloading(3, 482'344'960), "Скачиваю модель: 482,3 МБ из 482,3 МБ",
         "Downloading the model: 482.3 MB of 482.3 MB"},
        // Before anything has arrived, or before the hub listed the size, no size is claimed.
        {EngineReadiness::downloading(0.5), "Скачиваю модель: размер пока неизвестен",
         "Downloading the model: size not known yet"},
        {EngineReadiness::downloading(0, 482'344'960), "Скачиваю модель: размер пока неизвестен",
         "Downloading the model: size not known yet"},
        {EngineReadiness::downloading(-0.5), "Скачиваю модель: размер пока неизвестен",
         "Downloading the model: size not known yet"},
        {EngineReadiness::downloading(std::numeric_limits<double>::quiet_NaN()),
         "Скачиваю модель: размер пока неизвестен", "Downloading the model: size not known yet"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(statusText(entry.readiness, InterfaceLanguage::russian).toStdString(), entry.russian);
        EXPECT_EQ(statusText(entry.readiness, InterfaceLanguage::english).toStdString(), entry.english);
    }
}

TEST_F(MenuBarAgentTest, MarkAndTooltipFollowTheQueueTheEngineAndTheBot) {
    MenuBarMarks expected(MenuBarMarks::programFolder(), 8);
    // The fake engine reports ready at registration, so an empty queue gives the idle mark and the
    // ready sentence in Russian.
    agent();
    EXPECT_EQ(agent().markState(), MarkState::idle);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Готово к работе"));

    // A running first item: its stage in the localizer's language and its file.
    localizer.setLanguage(InterfaceLanguage::english);
    // The agent was made in Russian; after the switch, the next updateMark writes the tooltip in
    // English.
    const auto ids = add({{"talk.m4a", QueueItemState::running(PipelineStage::transcribing, 0.3)},
                          {"next.wav", QueueItemState::waiting()}});
    agent().updateMark();
    EXPECT_EQ(agent().markState(), MarkState::working);
    EXPECT_EQ(tray->toolTip,
              QString::fromStdString(title(PipelineStage::transcribing, InterfaceLanguage::english)) + ": talk.m4a");
    // Fraction 0.3 over 8 steps is 2.4, which rounds to fill step 2.
    EXPECT_EQ(imageOf(tray->icons.back()), imageOf(*expected.working(2)));

    // The first active item waits while the model downloads.
    queue->update(ids[0], QueueItemState::done());
    // With talk.m4a done, next.wav is the first active item and only waits, so the download drives
    // the mark: 0.25 × 482,344,960 bytes is 120.6 MB, and the fill stays at step 2, which 0.25 × 8
    // also gives.
    pushReadiness(EngineReadiness::downloading(0.25, 482'344'960));
    EXPECT_EQ(agent().markState(), MarkState::working);
    EXPECT_EQ(imageOf(tray->icons.back()), imageOf(*expected.working(2)));
    EXPECT_EQ(tray->toolTip, QStringLiteral("Downloading the model: 120.6 MB of 482.3 MB"));

    // A failure outranks a waiting access request.
    pending = {{42, "Someone"}};
    pushReadiness(EngineReadiness::failed("no disk"));
    EXPECT_EQ(agent().markState(), MarkState::alert);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Couldn’t prepare the model: no disk"));

    // Once the engine is ready, the pending chat alone keeps the alert mark, and its requester's
    // name fills the tooltip.
    pushReadiness(EngineReadiness::ready());
    EXPECT_EQ(agent().markState(), MarkState::alert);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Someone is asking the bot for access"));
    localizer.setLanguage(InterfaceLanguage::russian);
    agent().updateMark();
    EXPECT_EQ(tray->toolTip, QStringLiteral("Кто-то просит доступ к боту"));

    // Only finished items: an empty queue.
    pending.clear();
    // pending is cleared as well, so nothing else keeps the alert mark.
    queue->update(ids[1], QueueItemState::failed("broken"));
    queue->add({"/recordings/gone.wav"});
    queue->update(queue->items().back().id, QueueItemState::cancelled());
    agent().updateMark();
    EXPECT_EQ(agent().markState(), MarkState::idle);
    EXPECT_EQ(tray->toolTip, QStringLiteral("Готово к работе"));
}

TEST_F(MenuBarAgentTest, WorkingImagesAreComposedOncePerStepAndAnUnchangedMarkIsNotSetAgain) {
    agent();
    const auto ids = add({{"talk.m4a", QueueItemState::running(PipelineStage::transcribing, 0)}});
    // 101 updates from 0 to 100 percent pass through all nine steps, yet each is composed only
    // once.
    for (int percent = 0; percent <= 100; ++percent) {
        queue->update(ids[0], QueueItemState::running(PipelineStage::transcribing, percent / 100.0));
        agent().updateMark();
    }
    EXPECT_EQ(agent().marks().composedCount(), 9);

    queue->update(ids[0], QueueItemState::done());
    agent().updateMark();
    // After the item is done the mark is idle; five more updates with that same state add no
    // setIcon call.
    const std::size_t sets = tray->icons.size();
    for (int round = 0; round < 5; ++round) agent().updateMark();
    EXPECT_EQ(tray->icons.size(), sets);
}

TEST_F(MenuBarAgentTest, ReducedMotionMovesTheFillInQuarters) {
    // Set before agent() first runs, so the agent is built with reduced motion on; 0.3 over 4
    // steps is 1.2, fill step 1.
    reduceMotion = true;
    agent();
    add({{"talk.m4a", QueueItemState::running(PipelineStage::transcribing, 0.3)}});
    agent().updateMark();
    MenuBarMarks quarters(MenuBarMarks::programFolder(), 4);
    EXPECT_EQ(agent().marks().steps(), 4);
    EXPECT_EQ(imageOf(tray->icons.back()), imageOf(*quarters.working(1)));
}

TEST_F(MenuBarAgentTest, ADragMarkHoldsTheIconUntilTheDragEnds) {
    agent();
    QMimeData text;
    text.setText("nothing to transcribe");
    agent().drops().dragEntered(text, MenuBarDropController::Target::panel);
    EXPECT_EQ(agent().markState(), MarkState::reject);
    add({{"talk.m4a", QueueItemState::running(PipelineStage::transcribing, 0.5)}});
    const std::size_t sets = tray->icons.size();
    // While the drag mark holds, a queue change reaches neither the mark state nor the tray icon.
    agent().updateMark();
    EXPECT_EQ(tray->icons.size(), sets);
    EXPECT_EQ(agent().markState(), MarkState::reject);
    agent().drops().endDrag();
    EXPECT_EQ(agent().markState(), MarkState::working);
}

TEST_F(MenuBarAgentTest, ALeftClickTogglesThePanelAndARightClickOpensTheRebuiltMenu) {
    agent();
    tray->click(TrayIcon::Click::left);
    EXPECT_TRUE(agent().isPanelVisible());
    // The tray rect spans y 0 to 23, so the panel's top is 23 + 1 + 6 = 30, six pixels below the
    // icon.
    EXPECT_EQ(agent().panel().geometry().top(), tray->rect.bottom() + 1 + 6);
    tray->click(TrayIcon::Click::left);
    EXPECT_FALSE(agent().isPanelVisible());

    // The menu is rebuilt as it opens: it shows the state of that moment.
    pushReadiness(EngineReadiness::loading());
    // The click emits aboutToShow first, which rebuilds the menu, so its first title is the
    // loading sentence pushed just before.
    tray->click(TrayIcon::Click::right);
    ASSERT_FALSE(menuTitles().empty());
    EXPECT_EQ(menuTitles().front(), "Готовлю модель…");
    EXPECT_FALSE(agent().isPanelVisible());
    tray->click(TrayIcon::Click::left);
    EXPECT_TRUE(agent().isPanelVisible());
    tray->click(TrayIcon::Click::left);

    pushReadiness(EngineReadiness::ready());
    // A control-left click opens the service menu just as a right click does, and hiding the menu
    // does not open the panel.
    tray->click(TrayIcon::Click::controlLeft);
    EXPECT_EQ(menuTitles().front(), "Готово к работе");
    EXPECT_TRUE(agent().serviceMenu().isVisible());
    agent().serviceMenu().hide();
    EXPECT_FALSE(agent().isPanelVisible());
}

TEST_F(MenuBarAgentTest, TheProbeOpensThePanelOrThePadEvenWithoutATrayHost) {
    // Each pass builds its own agent with a tray whose rect is empty and which is shown or not
    // according to host.
    for (const bool host : {true, false}) {
        SCOPED_TRACE(host);
        localizer.setLanguage(InterfaceLanguage::russian);
        // The lambda runs at once and replaces only makeTray, so the fixture's tray field is not
        // set to this tray.
        TrayMenuBarAgent made(queue, [&] {
            MenuBarAgentServices services = this->services();
            services.makeTray = [host] {
                auto made = std::make_unique<RecordingTray>();
                made->shown = host;
                made->rect = QRect();
                return made;
            };
            return services;
        }());
        made.openForProbe("nothing");
        // Probe names are matched exactly: "nothing" and "Panel" open neither the panel nor the
        // pad.
        made.openForProbe("Panel");
        EXPECT_FALSE(made.isPanelVisible());
        EXPECT_FALSE(made.dropPad());
        made.openForProbe("panel");
        ASSERT_TRUE(made.isPanelVisible());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Without a tray rect, the anchor is a 1-by-1 rect six pixels inside the top-right corner
        // of the primary screen's available area.
        EXPECT_EQ(made.anchor(), QRect(available.right() - 6, available.top() + 6, 1, 1));
        made.panel().closePanel();
        made.openForProbe("droppad");
        ASSERT_TRUE(made.dropPad());
        EXPECT_EQ(made.dropPad()->view().detail(), QStringLiteral("Планёрка мастерской.m4a"));
    }
    localizer.setLanguage(InterfaceLanguage::english);
    agent().openForProbe("droppad");
    ASSERT_TRUE(agent().dropPad());
    EXPECT_EQ(agent().dropPad()->view().detail(), QStringLiteral("Workshop standup.m4a"));
    EXPECT_TRUE(agent().dropPad()->isVisible());
}

TEST_F(MenuBarAgentTest, TheLauncherShowsTheRunningFractionOrTheCountAndNeverRepeatsItself) {
    using Shown = RecordingDockTile::Shown;
    agent();
    const std::size_t atStart = dockShown->size();
    ASSERT_GE(atStart, 1u);
    // The agent sends a first state when it starts, with neither bar nor badge.
    EXPECT_EQ(dockShown->back(), (Shown{std::nullopt, std::nullopt}));

    const auto ids = add({{"a.wav", QueueItemState::waiting()}, {"b.wav", QueueItemState::waiting()}});
    agent().updateDockTile();
    EXPECT_EQ(dockShown->back(), (Shown{std::nullopt, QStringLiteral("2")}));
    agent().updateDockTile();
    agent().updateDockTile();
    // The second and third updates match what was last sent, so only one new state is recorded.
    EXPECT_EQ(dockShown->size(), atStart + 1);

    queue->update(ids[0], QueueItemState::done());
    queue->update(ids[1], QueueItemState::running(PipelineStage::importingAudio, std::nullopt));
    agent().updateDockTile();
    // A running item with no fraction shows an empty bar, 0.0, in place of the badge.
    EXPECT_EQ(dockShown->back(), (Shown{0.0, std::nullopt}));
    // A change below a whole percent sends nothing.
    queue->update(ids[1], QueueItemState::running(PipelineStage::transcribing, 0.001));
    agent().updateDockTile();
    // Going from 0 to 0.001 is a tenth of a percent, so the count stays at atStart + 2; 0.42
    // differs by 42 percent and is sent.
    EXPECT_EQ(dockShown->size(), atStart + 2);
    queue->update(ids[1], QueueItemState::running(PipelineStage::transcribing, 0.42));
    agent().updateDockTile();
    EXPECT_EQ(dockShown->back(), (Shown{0.42, std::nullopt}));

    // Without the queue: neither bar nor badge.
    queue.reset();
    // Only the fixture's reference to the queue is dropped here; the test expects the agent to
    // report neither bar nor badge afterwards.
    agent().updateDockTile();
    EXPECT_EQ(dockShown->back(), (Shown{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace lorvane
