// The tray icon's service menu: the engine's, the queue's and the bot's state
// with the commands that need no panel. Rebuilt from scratch at every showing.
#include "Lorvane/App/Desktop/LaunchAtLogin.h"
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Tray/MenuBarTexts.h"
#include "Lorvane/Tray/TrayMenuBarAgent.h"
#include "LorvaneCore/Queue/ProcessingQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>
#include <algorithm>

namespace lorvane {

// clear() deletes the previous actions and their connections, so each showing starts from empty.
// The order is status, retry, queue, bot, window commands, launch at login, then quit.
void TrayMenuBarAgent::rebuildServiceMenu() {
    QMenu& menu = *serviceMenu_;
    menu.clear();
    const InterfaceLanguage language = services_.localizer->language();
    // Status lines are disabled actions: they can be read but not triggered.
    const auto addLine = [&](const QString& line) { menu.addAction(menuItemText(line))->setEnabled(false); };
    const auto addCommand = [&](const QString& title, std::function<void()> act) {
        QAction* action = menu.addAction(menuItemText(title));
        QObject::connect(action, &QAction::triggered, action, std::move(act));
        return action;
    };

    addLine(statusText());
    if (readiness_.kind == EngineReadiness::Kind::failed) {
        // The retry is posted to the pool because calls to the engine host wait for it. The lambda
        // captures the function and the pool by value, not the agent.
        addCommand(text("Попробовать ещё раз", "Try again"), [retry = services_.retryEngine, pool = services_.pool] {
            if (retry) pool->post([retry](std::stop_token) { retry(); });
        });
    }
    if (const auto queue = queue_.lock()) {
        // Counts the unfinished items; the queue line and the cancel command appear only when
        // there is at least one.
        const auto active = std::count_if(queue->items().begin(), queue->items().end(),
                                          [](const QueueItem& item) { return !item.state.isFinished(); });
        if (active > 0) {
            addLine(queueLine(active, language));
            // Captures the weak queue, so a command triggered after the queue is gone does
            // nothing.
            addCommand(text("Отменить обработку", "Cancel processing"), [weak = queue_] {
                if (const auto queue = weak.lock()) queue->cancelAll();
            });
        }
    }
    // The bot section, with its status and allow items, appears only when telegramEnabled is set
    // and returns true.
    if (services_.telegramEnabled && services_.telegramEnabled()) {
        menu.addSeparator();
        addLine(telegramStatusText());
        addAllowItems();
    }
    menu.addSeparator();
    addCommand(text("Показать окно", "Show window"), [this] {
        if (onShowWindow) onShowWindow();
    });
    addCommand(text("Открыть файлы…", "Open files…"), [this] {
        if (onOpenFiles) onOpenFiles();
    });
    addCommand(text("Показать окно для перетаскивания", "Show drop window"), [this] { toggleDropPad(); });
    menu.addSeparator();
    QAction* launch = addCommand(text("Запускать при входе в систему", "Launch at login"), [this] {
        services_.launchAtLogin->toggle();
        // Not from inside the emitting item, which the rebuild deletes.
        QMetaObject::invokeMethod(
            serviceMenu_.get(), [this] { rebuildServiceMenu(); }, Qt::QueuedConnection);
    });
    launch->setCheckable(true);
    // The check mark shows the state read at this rebuild; the queued rebuild after a toggle reads
    // it again.
    launch->setChecked(services_.launchAtLogin->isOn());
    menu.addSeparator();
    QAction* quit = addCommand(text("Завершить «Лорвейн»", "Quit Lorvane"), [this] {
        if (onQuit) onQuit();
    });
    // Ctrl+Q is set on the quit item's action.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Adds one item per pending chat, up to PanelFeed::maximumRequests, in the order pendingChats
// returns them. The chat id is stored in the action's data and read back when the item is
// triggered.
void TrayMenuBarAgent::addAllowItems() {
    if (!services_.pendingChats) return;
    const std::vector<TelegramBot::PendingChat> pending = services_.pendingChats();
    const std::size_t shown = std::min<std::size_t>(pending.size(), PanelFeed::maximumRequests);
    for (std::size_t index = 0; index < shown; ++index) {
        const TelegramBot::PendingChat& chat = pending[index];
        // The item's index is passed to the DemoMask calls that format the peer name and the chat
        // id text.
        const auto position = static_cast<int64_t>(index);
        QAction* allow = serviceMenu_->addAction(
            menuItemText(text("Разрешить ", "Allow ") + DemoMask::peer(chat.name, chat.id, position) +
                         QStringLiteral(" (") + DemoMask::chatIdText(chat.id, position) + QStringLiteral(")")));
        allow->setData(QVariant::fromValue<qint64>(chat.id));
        QObject::connect(allow, &QAction::triggered, allow, [this, allow] {
            bool isNumber = false;
            const qint64 chatID = allow->data().toLongLong(&isNumber);
            // An action whose data does not convert to a number triggers nothing.
            if (!isNumber) return;
            if (services_.allowChat) services_.allowChat(chatID);
            // Allowing changes the pending list, so refresh recomputes the mark and tooltip that
            // list feeds.
            refresh();
        });
    }
}

}  // namespace lorvane
