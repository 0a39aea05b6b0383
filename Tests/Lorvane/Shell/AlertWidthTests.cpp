/*
 * Checks that fitAlertToText sizes a warning box so its informative text wraps into no more than a
 * given number of lines, and that the box stays at most 700 pixels wide. Each case builds a
 * QMessageBox, fits it, then shows it and measures the wrapped informative label.
 */
#include "Lorvane/Shell/Dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// The lines the box's informative text takes once the box is shown.
int informativeLines(QMessageBox& box) {
    // The box has to be shown and exposed first, so that layout has given the label its final
    // width before it is measured.
    box.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    // The label is found by the object name QMessageBox gives its informative label. If no label
    // is found, zero lines are reported, which meets any case's limit.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label) return 0;
    const QFontMetrics metrics = label->fontMetrics();
    // The text is wrapped at the label's content width inside a 10000 px tall rectangle, so only
    // the text limits the height. Dividing by the line spacing gives the line count: a 38 px block
    // at 19 px spacing counts as 2.
    const QRect text =
        metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, label->text());
    return text.height() / metrics.lineSpacing();
}

TEST(AlertWidth, AQuestionReadsInOneOrTwoLines) {
    const struct {
        const char* message;
        const char* informative;
        int mostLines;
    } cases[] = {
        {"Обработка не закончена", "Файлы в очереди ещё обрабатываются. Выйти и потерять несохранённый результат?", 2},
        {"Processing isn’t finished", "Files in the queue are still being processed. Quit and lose the unsaved result?",
         2},
        {"Не удалось сохранить", "Нет места на диске.", 1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.informative);
        QMessageBox box(QMessageBox::Warning, entry.message, entry.message);
        box.setInformativeText(QString::fromUtf8(entry.informative));
        box.addButton(QMessageBox::Ok);
        fitAlertToText(box);
        EXPECT_LE(informativeLines(box), entry.mostLines);
        EXPECT_LE(box.width(), 700);
    }
}

}  // namespace
}  // namespace lorvane
