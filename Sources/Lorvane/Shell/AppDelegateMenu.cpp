// The main menu: the window's menu strip, rebuilt from scratch in the
// interface language at launch, on every language change and when the window
// is made. Its shortcuts work anywhere in the program while it is active.
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/ExportMenuTitles.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Shell/LorvaneAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace lorvane {

namespace {

// Whether the widget has the slot, e.g. "copy()".
bool offers(const QWidget* widget, const char* slot) {
    // A null widget, such as when nothing has focus, counts as not offering the slot.
    return widget && widget->metaObject()->indexOfMethod(slot) >= 0;
}

// An empty key sequence adds no shortcut. Otherwise the shortcut is application-wide and fires
// from any window of the program. The connection's context is the item itself, so the action is
// dropped along with the item.
QAction* addItem(QMenu& menu, const std::string& title, const QKeySequence& key, std::function<void()> action) {
    QAction* item = menu.addAction(QString::fromStdString(title));
    if (!key.isEmpty()) {
        item->setShortcut(key);
        item->setShortcutContext(Qt::ApplicationShortcut);
    }
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

// Copy and Select All act on the focused widget and are enabled only when it has them.
QAction* addFocusedWidgetItem(QMenu& menu, const std::string& title, const QKeySequence& key, const char* slot) {
    // normalizedSignature makes the lookup match the meta-object's form of the signature. The part
    // before "(" is the bare method name that invokeMethod needs, so "copy()" gives "copy".
    const QByteArray normalized = QMetaObject::normalizedSignature(slot);
    QAction* item = addItem(menu, title, key, [normalized] {
        QWidget* focused = QApplication::focusWidget();
        if (offers(focused, normalized.constData()))
            QMetaObject::invokeMethod(focused, normalized.left(normalized.indexOf('(')).constData());
    });
    // The enabled state is recomputed at creation, on every focus change and just before the menu
    // opens. Both connections use the item as context, so they end when the item is deleted.
    const auto follow = [item, normalized] {
        item->setEnabled(offers(QApplication::focusWidget(), normalized.constData()));
    };
    follow();
    QObject::connect(qApp, &QApplication::focusChanged, item, follow);
    QObject::connect(&menu, &QMenu::aboutToShow, item, follow);
    return item;
}

}  // namespace

// Does nothing until the window exists. Each call builds a fresh bar and hands it to the window,
// which replaces and deletes the previous bar.
void LorvaneAppDelegate::installMenu() {
    if (!window_) return;
    QPointer<LorvaneAppDelegate> self(this);
    // Wraps a member function so that a triggered item calls it only while the delegate still
    // exists.
    const auto weakly = [self](void (LorvaneAppDelegate::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    // Created without a parent; setMenuBar below gives the window ownership of it.
    auto* bar = new QMenuBar;
    // The strip belongs in the window, also where a desktop offers a global menu.
    bar->setNativeMenuBar(false);

    QMenu* application = bar->addMenu(QString::fromStdString(productName()));
    addItem(*application, text("О программе «Лорвейн»", "About Lorvane"), {}, weakly(&LorvaneAppDelegate::showAbout));
    application->addSeparator();
    addItem(*application, text("Настройки…", "Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            weakly(&LorvaneAppDelegate::openSettings));
    application->addSeparator();
    // Hides every visible top-level window one by one, without any application-level hide.
    addItem(*application, text("Скрыть «Лорвейн»", "Hide Lorvane"), QKeySequence(Qt::CTRL | Qt::Key_H), [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->hide();
    });
    addItem(*application, text("Завершить «Лорвейн»", "Quit Lorvane"), QKeySequence(Qt::CTRL | Qt::Key_Q),
            weakly(&LorvaneAppDelegate::requestQuit));

    QMenu* file = bar->addMenu(QString::fromStdString(text("Файл", "File")));
    addItem(*file, text("Открыть…", "Open…"), QKeySequence(Qt::CTRL | Qt::Key_O),
            weakly(&LorvaneAppDelegate::openFiles));
    file->addSeparator();
    addItem(*file, text("Экспортировать снова", "Export again"), QKeySequence(Qt::CTRL | Qt::Key_E),
            weakly(&LorvaneAppDelegate::exportAgain));
    QMenu* exportAs = file->addMenu(QString::fromStdString(text("Экспортировать в", "Export as")));
    // Each format item stores the format's raw value as a QString, which exportAs reads back.
    // These items have no shortcuts.
    for (const ExportFormat format : menuExportFormats) {
        QAction* item = exportAs->addAction(QString::fromStdString(menuTitle(format, services_.localizer.language())));
        item->setData(QString::fromUtf8(rawValue(format).data(), static_cast<qsizetype>(rawValue(format).size())));
        // Captures this directly, but uses the delegate as the connection context, so the
        // connection is gone once the delegate is destroyed.
        connect(item, &QAction::triggered, this, [this, item] { this->exportAs(item->data()); });
    }
    file->addSeparator();
    addItem(*file, text("Отменить обработку", "Cancel processing"), QKeySequence(Qt::CTRL | Qt::Key_Period),
            weakly(&LorvaneAppDelegate::cancelAll));

    QMenu* edit = bar->addMenu(QString::fromStdString(text("Правка", "Edit")));
    addFocusedWidgetItem(*edit, text("Копировать", "Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy()");
    addFocusedWidgetItem(*edit, text("Выбрать всё", "Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll()");

    window_->setMenuBar(bar);
}

void LorvaneAppDelegate::exportAgain() {
    // Repeats the last used export format on the record that is open.
    if (model_) model_->exportOpenRecord(model_->lastExportFormat());
}

void LorvaneAppDelegate::exportAs(const QVariant& data) {
    // Data that is not a string, or a raw value that matches no format, is ignored.
    if (data.typeId() != QMetaType::QString) return;
    const auto format = exportFormatFromRawValue(data.toString().toStdString());
    if (format && model_) model_->exportOpenRecord(*format);
}

}  // namespace lorvane
