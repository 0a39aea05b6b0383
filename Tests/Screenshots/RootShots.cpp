/*
 * Shows one RootView over a real AppModel and an empty ProcessingQueue in a 1000 × 660 MainWindow,
 * then drives the model from state to state. The shoot lambda shoots each state in Russian and
 * English. Order matters: the drop overlay is switched off again after its shot, and the export
 * banner is waited away before the queue gets its recordings. The "working" shot comes last
 * because those recordings stay. Each check takes the grab and its path and joins the window-size
 * check in one result that keeps going after failures.
 */
#include "RootShots.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Shell/MainWindow.h"
#include "Lorvane/UI/ExportBanner/ExportBanner.h"
#include "Lorvane/UI/ExportBanner/ExportBannerPresenter.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Sidebar/SidebarRow.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Screenshot.h"
#include "Support/EventWait.h"

#include <QDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace lorvane {

namespace {

using Check = std::function<bool(const QImage&, const QString& path)>;

bool expect(bool holds, const QString& shot, const char* what) {
    if (!holds) std::fprintf(stderr, "%s: %s\n", qPrintable(shot), what);
    return holds;
}

// The column's fill, its right edge line, and the badge's capsule when there is one.
bool sidebarLooks(const RootView& root, const QImage& image, const QString& path) {
    // Window coordinates: x 100 lies in the sidebar's fill and x 215 on its right edge line,
    // tested near the top, middle and bottom of the 660-px height.
    bool good = screenshots::checkPixel(image, {100, 5}, LP::C::sidebar, path);
    for (int y : {5, 330, 655}) good = screenshots::checkPixel(image, {215, y}, LP::C::edgeStrong, path) && good;
    const SidebarView* sidebar = root.sidebar();
    const SidebarRow* working = sidebar ? sidebar->row(SidebarItem::inProgress) : nullptr;
    if (working && working->trailing().kind == SidebarTrailing::Kind::badge) {
        // Inside the capsule's round right end, clear of the figures.
        const QRect row = working->geometry();
        // The row's geometry is used directly as window coordinates; the point is 12 px in from
        // its right end, on its middle line.
        good = screenshots::checkPixel(image, {row.right() - 12, row.center().y()}, LP::C::accent, path) && good;
    }
    return good;
}

// The veil over the white list, and the ring's dashes down its left side: about
// 7 of every 13 pixels accent, the rest veiled.
bool overlayLooks(const QImage& image, const QString& path) {
    bool good = screenshots::checkPixel(image, {300, 600}, QColor(253, 249, 242), path);
    int dashed = 0;
    int veiled = 0;
    // 460 rows of column 13. A ring dashed 7 on and 6 off gives about 460 × 7 / 13 ≈ 248 accent
    // pixels, inside the accepted 185 to 321. Accent and veiled pixels together must number more
    // than 368.
    for (int y = 100; y < 560; ++y) {
        const QColor pixel = image.pixelColor(13, y);
        if (screenshots::near(pixel, LP::C::accent)) ++dashed;
        // Veiled means a red channel above 245.
        if (pixel.red() > 245) ++veiled;
    }
    good = expect(dashed > 460 * 4 / 10 && dashed < 460 * 7 / 10 && dashed + veiled > 460 * 8 / 10, path,
                  "no dashed accent ring 12 px inside the edge") &&
           good;
    return good;
}

// The capsule's fill beside its rounded left end, where nothing is drawn on it.
bool bannerLooks(const RootView& root, const QImage& image, const QString& path) {
    const ExportBanner& banner = root.exportBanner().banner();
    if (!expect(banner.isVisible(), path, "no export banner")) return false;
    // The capsule is moved by the banner's position into the coordinates the code treats as the
    // root's, and its bottom must end 22 px above the root's foot.
    const QRect capsule = banner.capsuleRect().translated(banner.pos());
    bool good = expect(capsule.bottom() + 1 == root.height() - 22, path, "the banner is not 22 px above the foot");
    // Half the capsule's height in from its left edge clears the rounded end. For example, a 36-px
    // capsule is sampled 18 px in and 3 px below its top, then mapped from root to window
    // coordinates for the grab.
    const QPoint fill = root.mapTo(root.window(), QPoint(capsule.left() + capsule.height() / 2, capsule.top() + 3));
    return screenshots::checkPixel(image, fill, LP::C::paperWarm, path) && good;
}

}  // namespace

bool saveRootShots(Localizer& localizer, const QString& folder) {
    // Stored before the RootView is built, which reads the step back as its starting step.
    Settings::shared().setOnboardingStep(4);
    const auto queue = ProcessingQueue::create({});
    AppModel model(queue, AppModelServices::standard());
    MainWindow window([] {});
    window.setMinimumSize(820, 520);
    window.resize(1000, 660);
    window.move(0, 0);
    auto* root = new RootView(model, Settings::shared().onboardingStep(), RootViewServices{});
    window.setCentralWidget(root);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the main window never showed\n");
        return false;
    }
    // Shots begin only once the model has loaded, so the sidebar's counts come from a loaded
    // model.
    testing::processEventsPollingUntil([&] { return model.hasLoaded(); });

    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    // `prepare` runs once the language is set, before the shot.
    const auto shoot = [&](const QString& state, const Check& check, const std::function<void()>& prepare = {}) {
        for (const auto& [language, code] : languages) {
            localizer.setLanguage(language);
            if (prepare) prepare();
            QTest::qWait(500);
            const QString path = QDir(folder).filePath(QStringLiteral("root-%1-%2.png").arg(state, code));
            good = screenshots::saveGrab(window, path) && good;
            const QImage image = window.grab().toImage();
            good = expect(image.size() == QSize(1000, 660), path, "the window is not 1000 x 660") && good;
            good = check(image, path) && good;
        }
    };
    const Check sidebar = [&](const QImage& image, const QString& path) { return sidebarLooks(*root, image, path); };

    shoot(QStringLiteral("empty"), sidebar);
    // Checked once, after both languages: the all-recordings row must show a count of 0.
    good = expect(root->sidebar() && root->sidebar()->row(SidebarItem::all)->trailing() == SidebarTrailing::count(0),
                  QStringLiteral("empty"), "no 0 beside all recordings") &&
           good;

    model.setDropTargeted(true);
    shoot(QStringLiteral("drop"), overlayLooks);
    model.setDropTargeted(false);

    const Check sidebarAndBanner = [&](const QImage& image, const QString& path) {
        // The && short-circuits, so banner failures are not reported when the sidebar check
        // already failed.
        return sidebarLooks(*root, image, path) && bannerLooks(*root, image, path);
    };
    // The flow's message comes in the language of the moment the export starts.
    shoot(QStringLiteral("exporting"), sidebarAndBanner,
          [&] { model.exportStarted(localizer.text("Готовлю PDF…", "Preparing the PDF…").toStdString()); });
    // Cleared six seconds after it is saved: both shots are taken well before.
    model.exportFinished(QDir(folder).filePath(QStringLiteral("Поиск Honda HRV.pdf")).toStdString());
    shoot(QStringLiteral("saved"), sidebarAndBanner);
    // Waits for the banner to clear, so it is not part of the working shot.
    testing::processEventsPollingUntil([&] { return !root->exportBanner().banner().isVisible(); });

    // Paths that do not exist: the queue holds two recordings, which refreshQueue passes to the
    // model before the badge-2 check.
    queue->add({"/nonexistent/Совещание с подрядчиком.m4a", "/nonexistent/звонок клиенту.mp3"});
    model.refreshQueue();
    good = expect(root->sidebar()->row(SidebarItem::inProgress)->trailing() == SidebarTrailing::badge(2),
                  QStringLiteral("working"), "no badge 2") &&
           good;
    shoot(QStringLiteral("working"), sidebar);
    return good;
}

}  // namespace lorvane
