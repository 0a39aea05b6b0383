/*
 * Saves screenshots of the tray agent's drop pad and service menu in Russian and in English, and
 * checks a few pixels of the pad. saveAgentShots installs a Qt main queue and builds a
 * TrayMenuBarAgent over an empty processing queue with quietServices. For each language it
 * switches the localizer, shoots the pad, ends the drop state and shoots the menu. Each shot
 * prints its own fault to stderr and returns false, and the results are combined so that one
 * failure does not skip the rest. The services keep the localizer's address, so it must outlive
 * the agent.
 */
#include "AgentShots.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtMainQueue.h"
#include "Lorvane/Tray/TrayMenuBarAgent.h"
#include "Lorvane/UI/MenuBar/DropPad.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Screenshot.h"

#include <QDir>
#include <QMenu>
#include <QTest>
#include <cstdio>

namespace lorvane {

namespace {

// An agent with no tray host and no launcher, over an empty queue, whose
// engine is ready and whose bot is off.
MenuBarAgentServices quietServices(Localizer& localizer) {
    MenuBarAgentServices services;
    services.localizer = &localizer;
    services.reduceMotion = [] { return false; };
    // The observer is called at once with a ready engine, and the returned id is never checked
    // because removal ignores it.
    services.observeReadiness = [](std::function<void(const EngineReadiness&)> observer) {
        observer(EngineReadiness::ready());
        return platform::UUID::random();
    };
    services.removeReadinessObserver = [](const platform::UUID&) {};
    services.botState = [] { return TelegramBotState::stopped(); };
    services.pendingChats = [] { return std::vector<TelegramBot::PendingChat>{}; };
    services.telegramEnabled = [] { return false; };
    services.readLibrary = [] { return std::vector<TranscriptRecord>{}; };
    return services;
}

// Whether the column `x` of the image holds both colours.
bool columnHolds(const QImage& image, int x, const QColor& first, const QColor& second) {
    // Both flags must be set somewhere in the column, so a column of one colour gives false.
    bool hasFirst = false;
    bool hasSecond = false;
    for (int y = 0; y < image.height(); ++y) {
        const QColor found = image.pixelColor(x, y);
        hasFirst = hasFirst || screenshots::near(found, first);
        hasSecond = hasSecond || screenshots::near(found, second);
    }
    return hasFirst && hasSecond;
}

bool shootPad(TrayMenuBarAgent& agent, const QString& path) {
    agent.openForProbe("droppad");
    DropPadWindow* pad = agent.dropPad();
    // A missing or unexposed pad is reported without saving anything.
    if (!pad || !QTest::qWaitForWindowExposed(pad)) {
        std::fprintf(stderr, "%s: the drop pad never showed\n", qPrintable(path));
        return false;
    }
    // Lets pending events run for 300 ms before the grab.
    QTest::qWait(300);
    bool good = screenshots::saveGrab(*pad, path);
    const QImage image = pad->grab().toImage();
    if (image.width() != DropPadView::padWidth) {
        std::fprintf(stderr, "%s: the pad is %d pixels wide\n", qPrintable(path), image.width());
        good = false;
    }
    // The call comes before && good so that this check still runs after an earlier failure.
    good = screenshots::checkPixel(image, {3, 3}, LP::C::accentSoft, path) && good;
    if (!columnHolds(image, 8, LP::C::accent, LP::C::accentSoft)) {
        std::fprintf(stderr, "%s: no dashes in the column x = 8\n", qPrintable(path));
        good = false;
    }
    return good;
}

bool shootServiceMenu(TrayMenuBarAgent& agent, const QString& path) {
    QMenu& menu = agent.serviceMenu();
    // Showing rebuilds it, as a tray host's right click does.
    menu.popup(QPoint(600, 40));
    if (!QTest::qWaitForWindowExposed(&menu)) {
        std::fprintf(stderr, "%s: the service menu never showed\n", qPrintable(path));
        return false;
    }
    QTest::qWait(300);
    const bool good = screenshots::saveGrab(menu, path);
    // Hiding the menu lets the next language's popup show it again, rebuilt.
    menu.hide();
    return good;
}

}  // namespace

bool saveAgentShots(Localizer& localizer, const QString& folder) {
    // The engine's readiness arrives through the main queue, run here on Qt's event loop as in the program.
    const auto mainQueue = QtMainQueue::install();
    TrayMenuBarAgent agent(ProcessingQueue::create({}), quietServices(localizer));
    // Gives the readiness callback time to arrive through the main queue before the first shot.
    QTest::qWait(200);
    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        // Putting the shot before && good keeps every shot running after a failure.
        good = shootPad(agent, QDir(folder).filePath(QStringLiteral("droppad-%1.png").arg(code))) && good;
        // Ends the drop state before the menu is shot and before the next language opens the pad
        // again.
        agent.drops().endDrag();
        good = shootServiceMenu(agent, QDir(folder).filePath(QStringLiteral("service-menu-%1.png").arg(code))) && good;
    }
    return good;
}

}  // namespace lorvane
