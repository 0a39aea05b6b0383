/*
 * Builds each menu-panel state into a fresh MenuPanelModel, shows it in a MenuBarPanel under a
 * fixed anchor rectangle, grabs it in both languages and samples the grab. Each entry of states
 * pairs a file-name part with a fill function that runs on the empty model before the view is
 * built. Adding a state therefore means adding one entry. Failed checks print the picture's path
 * and the failed claim through check, and fold into one result, so later pictures are still shot.
 * A panel that is never exposed ends the whole run at once with false.
 */
#include "PanelScreens.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/Tray/MenuBarTexts.h"
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"
#include "Lorvane/UI/MenuBar/MenuPanelView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "LorvaneCore/Speech/EngineReadiness.h"
#include "Screenshot.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <functional>

namespace lorvane {

namespace {

using Row = MenuPanelModel::Row;

// One picture's setup: name becomes the <state> part of "panel-<state>-<ru|en>.png", and fill
// writes the state into a model that has not been shown yet.
struct State {
    const char* name;
    std::function<void(MenuPanelModel&, const Localizer&)> fill;
};

QString both(const Localizer& localizer, const char* russian, const char* english) {
    return localizer.text(russian, english);
}

const State states[] = {
    {"new", [](MenuPanelModel&, const Localizer&) {}},
    {"seven-rows",
     [](MenuPanelModel& model, const Localizer& localizer) {
         // One row at 0.4, then four rows marked queued with their lengths, so the panel lists
         // five rows and is told of four more that it does not list.
         std::vector<Row> rows;
         rows.push_back({platform::UUID::random(), "Интервью с заказчиком.m4a", true, 0.4,
                         both(localizer, "Распознаю речь — 18:00 из 45:00 · осталось ~6 минут",
                              "Transcribing — 18:00 of 45:00 · ~6 minutes left"),
                         false});
         const char* names[] = {"Планёрка 12 марта.mp3", "Лекция по истории.wav", "Созвон с командой.m4a",
                                "Заметки в дороге.mp3"};
         const char* lengths[] = {"42:10", "1:31:05", "27:44", "3:25"};
         for (int index = 0; index < 4; ++index)
             rows.push_back({platform::UUID::random(), names[index], false, std::nullopt,
                             both(localizer, "в очереди", "queued") + " · " + lengths[index], false});
         model.setHeadline(both(localizer, "7 в работе", "7 in progress"));
         model.setRows(rows);
         model.setHiddenRows(4);
     }},
    {"download",
     [](MenuPanelModel& model, const Localizer& localizer) {
         model.setHeadline(both(localizer, "1 в работе", "1 in progress"));
         model.setRows({{platform::UUID::random(), "Разговор.wav", true, 0.4,
                         both(localizer, "Распознаю речь — 40%", "Transcribing — 40%"), false}});
         // The note's fraction is the same 0.25 the status text is built from, so the text and the
         // fraction agree.
         model.setNote(statusText(EngineReadiness::downloading(0.25, 697'123'456), localizer.language()));
         model.setNoteFraction(0.25);
     }},
    // A registry that has not answered yet.
    {"download-waiting",
     [](MenuPanelModel& model, const Localizer& localizer) {
         // Zero progress: the bar check then expects lround(0 × width) = 0, so it allows at most
         // one pixel nearer the accent.
         model.setNote(statusText(EngineReadiness::downloading(0), localizer.language()));
         model.setNoteFraction(0);
     }},
    {"failure",
     [](MenuPanelModel& model, const Localizer& localizer) {
         model.setNote(both(localizer, "Модель речи не загрузилась: нет связи с сервером",
                            "The speech model did not load: the server cannot be reached"));
         model.setNoteIsFailure(true);
     }},
    {"requests",
     [](MenuPanelModel& model, const Localizer&) {
         // The last name holds &, markup and far more text than fits the panel's width, so the
         // picture shows how such a name is laid out.
         model.setTelegramRequests({{1, "Анна Соколова"},
                                    {2, "Михаил Орлов"},
                                    {3, "Ольга Лебедева"},
                                    {4, "A & <b>very</b> long name that goes on and on and on and on and on"}});
     }},
};

// Returns holds unchanged, so calls chain as good = check(...) && good; the check comes first, so
// each failure is printed even after an earlier one.
bool check(bool holds, const QString& picture, const char* what) {
    if (!holds) std::fprintf(stderr, "%s: %s\n", qPrintable(picture), what);
    return holds;
}

// Whether every visible bar fills its share of the track, counting the pixels
// of its middle line nearer the fill than the track.
bool barsFillTheirShare(const QImage& image, MenuBarPanel& panel) {
    for (LPProgressBar* bar : panel.findChildren<LPProgressBar*>()) {
        if (!bar->isVisibleTo(&panel)) continue;
        // Samples the row two pixels below the bar's top, in panel coordinates, which are used
        // directly as the grab's coordinates.
        const QPoint origin = bar->mapTo(&panel, QPoint(0, 2));
        int filled = 0;
        for (int x = 0; x < bar->width(); ++x) {
            const QColor pixel(image.pixel(origin.x() + x, origin.y()));
            const auto distance = [&](const QColor& to) {
                return std::abs(pixel.red() - to.red()) + std::abs(pixel.green() - to.green()) +
                       std::abs(pixel.blue() - to.blue());
            };
            // A pixel counts as filled when its summed channel difference to the accent is smaller
            // than its difference to the track.
            if (distance(LP::C::accent) < distance(MP::track)) ++filled;
        }
        // One pixel of slack either way: a 200-px bar at 0.25 expects 50 and passes with 49 to 51
        // filled pixels.
        if (std::abs(filled - std::lround(bar->value() * bar->width())) > 1) return false;
    }
    return true;
}

}  // namespace

bool shootMenuPanel(Localizer& localizer, const QString& folder, bool screen) {
    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        for (const State& state : states) {
            // Model and panel live for one state only, so nothing from one fill carries into the
            // next.
            MenuPanelModel model(localizer);
            state.fill(model, localizer);
            MenuBarPanel panel(new MenuPanelView(model, localizer));
            // A made-up tray icon near the right end of the top bar.
            panel.showUnder(QRect(1180, 0, 24, 24));
            if (!QTest::qWaitForWindowExposed(&panel)) {
                std::fprintf(stderr, "the panel never showed\n");
                return false;
            }
            QTest::qWait(700);
            const QString picture = QDir(folder).filePath(QStringLiteral("panel-%1-%2.png").arg(state.name, code));
            good = screenshots::saveGrab(panel, picture) && good;
            // RGB32 gives every pixel full alpha, so the QColor comparisons below look only at
            // colour; they are exact matches, unlike screenshots::near.
            const QImage image = panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
            good = check(image.width() == MenuPanelView::panelWidth, picture, "not 340 wide") && good;
            good = check(QColor(image.pixel(3, image.height() / 2)) == MP::paper, picture, "no paper") && good;
            int hairlines = 0;
            for (int y = 0; y < image.height(); ++y) hairlines += QColor(image.pixel(3, y)) == MP::edge;
            good = check(hairlines >= 2, picture, "fewer than two hairlines") && good;
            good = check(barsFillTheirShare(image, panel), picture, "a bar's fill is not its share") && good;
            if (screen) {
                const QString whole =
                    QDir(folder).filePath(QStringLiteral("panel-%1-%2-screen.png").arg(state.name, code));
                if (!screenshots::saveRootWindow(whole)) {
                    good = false;
                } else {
                    // The same point as the paper check, mapped to global coordinates and read
                    // from the whole-screen picture; a pixel that cannot be read fails the check.
                    const auto pixel = screenshots::pixelOf(whole, panel.mapToGlobal(QPoint(3, panel.height() / 2)));
                    good = check(pixel && *pixel == MP::paper, whole, "the panel's paper is not on the screen") && good;
                }
            }
            panel.closePanel();
        }
    }
    return good;
}

}  // namespace lorvane
