/*
 * Renders Qt's file and message windows and the About panel in each interface language and saves a
 * grab of each. saveDialogShots creates a QtInterfaceLanguage from the localizer before any shot.
 * For Russian and then English it switches the localizer and calls the four helpers in turn. Each
 * helper builds its window on the stack and hands it to shoot, which shows it, waits, grabs it and
 * hides it. Results are and-ed together, so one failed shot still lets the others be taken.
 */
#include "DialogShots.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/QtInterfaceLanguage.h"
#include "Lorvane/Shell/AboutPanel.h"
#include "Lorvane/Shell/Dialogs.h"
#include "Screenshot.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdio>

namespace lorvane {

namespace {

// Places the window at a fixed spot and waits until it is exposed, then waits 300 ms more so
// painting settles before the grab is saved. Returns false if the window never appears, without
// hiding it. Otherwise the window is hidden after the grab and the save's result is returned.
bool shoot(QWidget& window, const QString& path) {
    window.move(40, 40);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "%s: the window never showed\n", qPrintable(path));
        return false;
    }
    QTest::qWait(300);
    const bool good = screenshots::saveGrab(window, path);
    window.hide();
    return good;
}

bool shootSaveDialog(Localizer& localizer, const QString& path) {
    QFileDialog dialog(nullptr, localizer.text("Экспорт", "Export"), QDir::homePath());
    // Asks for Qt's own widget dialog instead of the platform's, so it is a QWidget that can be
    // grabbed and whose field labels can be read.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(localizer.text("Планёрка.pdf", "Standup.pdf"));
    bool good = shoot(dialog, path);
    // The label comes from Qt's translated texts, so an English "File" during the Russian run
    // marks the shot as failed even when the grab itself was saved.
    if (localizer.language() == InterfaceLanguage::russian &&
        dialog.labelText(QFileDialog::FileName).contains("File")) {
        std::fprintf(stderr, "%s: the file name field is labelled in English\n", qPrintable(path));
        good = false;
    }
    return good;
}

bool shootOverwrite(Localizer& localizer, const QString& path) {
    // The question the save dialog asks, with its own words and buttons.
    QMessageBox box(QMessageBox::Warning, localizer.text("Экспорт", "Export"),
                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QStringLiteral("old.pdf")),
                    QMessageBox::Yes | QMessageBox::No);
    return shoot(box, path);
}

bool shootQuitAlert(Localizer& localizer, const QString& path) {
    const QString title = localizer.text("Обработка не закончена", "Processing isn’t finished");
    QMessageBox box(QMessageBox::Warning, title, title);
    box.setInformativeText(
        localizer.text("Файлы в очереди ещё обрабатываются. Выйти и потерять несохранённый результат?",
                       "Files in the queue are still being processed. Quit and lose the unsaved result?"));
    box.addButton(localizer.text("Выйти", "Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(localizer.text("Остаться", "Stay"), QMessageBox::RejectRole));
    fitAlertToText(box);
    return shoot(box, path);
}

bool shootAbout(Localizer& localizer, const QString& path) {
    AboutPanel panel(localizer.language(), std::string("0.1.0"));
    return shoot(panel, path);
}

}  // namespace

bool saveDialogShots(Localizer& localizer, const QString& folder) {
    // Constructed before the loop and alive until the function returns, so it spans every
    // setLanguage call below.
    QtInterfaceLanguage qtLanguage(localizer);
    bool good = true;
    const std::pair<InterfaceLanguage, QString> languages[] = {{InterfaceLanguage::russian, QStringLiteral("ru")},
                                                               {InterfaceLanguage::english, QStringLiteral("en")}};
    const QDir out(folder);
    for (const auto& [language, code] : languages) {
        localizer.setLanguage(language);
        // Each shot is written to the left of `&& good`, so it is always taken even after an
        // earlier failure.
        good = shootSaveDialog(localizer, out.filePath(QStringLiteral("save-dialog-%1.png").arg(code))) && good;
        good = shootOverwrite(localizer, out.filePath(QStringLiteral("overwrite-%1.png").arg(code))) && good;
        good = shootQuitAlert(localizer, out.filePath(QStringLiteral("quit-alert-%1.png").arg(code))) && good;
        good = shootAbout(localizer, out.filePath(QStringLiteral("about-%1.png").arg(code))) && good;
    }
    return good;
}

}  // namespace lorvane
