#include "RootShots.h"

#include "Lorvane/App/AppModel.h"
#include "Lorvane/App/MainWindow.h"
#include "Lorvane/UI/Localizer.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Sidebar/SidebarRow.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Screenshot.h"

#include <QDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

namespace lorvane {

namespace {

bool expect(bool holds, const QString& shot, const char* what) {
    if (!holds) std::fprintf(stderr, "%s: %s\n", qPrintable(shot), what);
    return holds;
}

}  // namespace

bool saveRootShots(Localizer& localizer, const QString& folder) {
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
    if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([&] { return model.hasLoaded(); }, 10000)) {
        std::fprintf(stderr, "the main window never showed or loaded\n");
        return false;
    }

    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    const auto shoot = [&](const QString& state) {
        for (const auto& [language, code] : languages) {
            localizer.setLanguage(language);
            QTest::qWait(500);
            const QString path = QDir(folder).filePath(QStringLiteral("root-%1-%2.png").arg(state, code));
            good = screenshots::saveGrab(window, path) && good;
            const QImage image = window.grab().toImage();
            good = expect(image.size() == QSize(1000, 660), path, "the window is not 1000 x 660") && good;
            good = screenshots::checkPixel(image, {100, 5}, LP::C::sidebar, path) && good;
            for (int y : {5, 330, 655})
                good = screenshots::checkPixel(image, {215, y}, LP::C::edgeStrong, path) && good;
            const SidebarView* sidebar = root->sidebar();
            const SidebarRow* working = sidebar ? sidebar->row(SidebarItem::inProgress) : nullptr;
            if (working && working->trailing().kind == SidebarTrailing::Kind::badge) {
                // Inside the capsule's round right end, clear of the figures.
                const QRect row = working->geometry();
                good =
                    screenshots::checkPixel(image, {row.right() - 12, row.center().y()}, LP::C::accent, path) && good;
            }
        }
    };

    shoot(QStringLiteral("empty"));
    good = expect(root->sidebar() && root->sidebar()->row(SidebarItem::all)->trailing() == SidebarTrailing::count(0),
                  QStringLiteral("empty"), "no 0 beside all recordings") &&
           good;

    queue->add({"/nonexistent/Совещание с подрядчиком.m4a", "/nonexistent/звонок клиенту.mp3"});
    model.refreshQueue();
    good = expect(root->sidebar()->row(SidebarItem::inProgress)->trailing() == SidebarTrailing::badge(2),
                  QStringLiteral("working"), "no badge 2") &&
           good;
    shoot(QStringLiteral("working"));
    return good;
}

}  // namespace lorvane
