/*
 * Builds the transcript's export menu from a snapshot of its state. It holds a disabled heading
 * naming the mode, checkable format items, copy as Markdown, an optional Telegram submenu and the
 * scope item. Each action reaches the model through a guarded pointer.
 */
#include "Lorvane/UI/Transcript/ExportMenu.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/ExportMenuTitles.h"
#include "Lorvane/App/Model/QtText.h"
#include "Lorvane/UI/Transcript/PaneElements.h"

#include <QMenu>
#include <QPointer>

namespace lorvane {

QMenu* makeExportMenu(AppModel& model, const ExportMenuState& state, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // QPointer clears itself when the model is destroyed, and each lambda checks it before
    // calling.
    const QPointer<AppModel> guarded(&model);
    const InterfaceLanguage language = state.language;
    const QString mode = QString::fromStdString(title(state.mode, language));
    QAction* heading = menu->addAction(menuText(language == InterfaceLanguage::english
                                                    ? QStringLiteral("Export “") + mode + QStringLiteral("”")
                                                    : QStringLiteral("Экспортировать «") + mode + QStringLiteral("»")));
    // The heading is disabled so it cannot be triggered.
    heading->setEnabled(false);
    for (const ExportFormat format : menuExportFormats) {
        QAction* item =
            menu->addAction(menuText(QStringLiteral("    ") + QString::fromStdString(menuTitle(format, language))));
        item->setCheckable(true);
        item->setChecked(format == state.lastFormat);
        // The menu is the connection context, so the connections end when the menu is destroyed.
        QObject::connect(item, &QAction::triggered, menu, [guarded, format] {
            if (guarded) guarded->exportOpenRecord(format);
        });
    }
    menu->addSeparator();
    QAction* markdown = menu->addAction(languageText(language, "Скопировать как Markdown", "Copy as Markdown"));
    markdown->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    QObject::connect(markdown, &QAction::triggered, menu, [guarded] {
        if (guarded) guarded->copyAsMarkdown();
    });
    // The submenu lists the same formats as the main list, but each one sends the record instead
    // of exporting it.
    if (state.offersTelegram) {
        QMenu* send = menu->addMenu(languageText(language, "Отправить в Telegram", "Send to Telegram"));
        for (const ExportFormat format : menuExportFormats) {
            // Submenu items are not checkable and carry no indent.
            QAction* item = send->addAction(menuText(QString::fromStdString(menuTitle(format, language))));
            QObject::connect(item, &QAction::triggered, menu, [guarded, format] {
                if (guarded) guarded->sendToTelegram(format);
            });
        }
    }
    menu->addSeparator();
    QAction* scope = menu->addAction(languageText(language, "Что включить…", "What to include…"));
    QObject::connect(scope, &QAction::triggered, menu, [guarded] {
        if (guarded) guarded->chooseScope();
    });
    return menu;
}

}  // namespace lorvane
