/*
 * Builds and refreshes one library row for a queue item, choosing its widgets by the item's kind.
 * The constructor lays out an icon, a text column and a trailing column once; build() fills the
 * two columns for the current kind, and retext() sets their words from the row and the localizer's
 * language. setRow() tears the columns down and rebuilds them only when the kind changes;
 * otherwise it moves the bar and calls retext(). fileName_, bar_, detail_ and button_ belong to
 * the current build and are reset by clear(), so retext() relies on build() having made the
 * widgets its kind uses.
 */
#include "Lorvane/UI/Library/WorkingRow.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/ProcessingQueueBridge.h"
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace lorvane {

namespace {

// A running stage with no fraction yet still shows a sliver of the bar.
constexpr double unknownProgress = 0.03;
// The file name's colour on a running row; the other kinds draw it in the third ink.
const QColor runningName(71, 68, 63);

// A known fraction passes through unchanged, so 0.4 gives 0.4; a missing one gives 0.03 so the bar
// is never empty.
double barValue(const QueueRow& row) { return row.fraction.value_or(unknownProgress); }

// Each pass takes the first item until takeAt returns null on an empty layout. An item's widget is
// deleted, and a nested layout is emptied the same way before its item goes.
void deleteItems(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) deleteItems(inner);
        delete item;
    }
}

}  // namespace

std::string stageLine(const QueueRow& row, InterfaceLanguage language) {
    std::string line = row.stage;
    // NaN, infinity, zero and negative fractions add no percentage. For 0.456, lround(45.6) gives
    // 46, so the line reads "stage — 46%".
    if (row.fraction && std::isfinite(*row.fraction) && *row.fraction > 0) {
        line += " — " + std::to_string(std::lround(*row.fraction * 100)) + "%";
    }
    // Any language other than English gets the Russian note.
    if (row.leavesTheMachine) {
        line += language == InterfaceLanguage::english ? " · the text goes to a language model"
                                                       : " · текст уходит в языковую модель";
    }
    return line;
}

WorkingRow::WorkingRow(const QueueRow& row, Localizer& localizer, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), row_(row), localizer_(localizer), onDismiss_(std::move(onDismiss)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(14);
    // The icon stays for the row's whole life and is only given a new symbol by build().
    icon_ = new SymbolIcon(30);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    textStack_ = new QVBoxLayout;
    layout->addLayout(textStack_, 1);
    layout->addSpacing(8);
    trailing_ = new QVBoxLayout;
    layout->addLayout(trailing_);
    build();
    // A language change only rewrites the texts; the widgets built for the kind stay.
    connect(&localizer_, &Localizer::languageChanged, this, &WorkingRow::retext);
}

void WorkingRow::setRow(const QueueRow& row) {
    // An unchanged row does nothing, so repeated model updates neither rebuild nor repaint.
    if (row == row_) return;
    // Computed before row_ is overwritten, since the comparison needs the old kind.
    const bool sameKind = row.kind == row_.kind;
    row_ = row;
    // Another kind needs other widgets, so the columns are rebuilt; build() calls retext() itself,
    // hence the early return.
    if (!sameKind) {
        clear();
        build();
        return;
    }
    // bar_ exists only on running rows.
    if (bar_) bar_->setValue(barValue(row_));
    retext();
}

// Only the columns' contents go; the icon and both layouts stay. The pointers are nulled so
// nothing points at deleted widgets.
void WorkingRow::clear() {
    deleteItems(textStack_);
    deleteItems(trailing_);
    fileName_ = nullptr;
    bar_ = nullptr;
    detail_ = nullptr;
    button_ = nullptr;
}

void WorkingRow::build() {
    const bool running = row_.kind == QueueRow::Kind::running;
    const bool failed = row_.kind == QueueRow::Kind::failed;
    // A failed row shows a cross in the error colour; a running row shows an accent clock and a
    // waiting row a muted one.
    icon_->setSymbol(failed ? LP::Symbol::xmarkCircle : LP::Symbol::clock, 14,
                     running  ? LP::C::accent
                     : failed ? LP::C::error
                              : LP::C::glyphMuted,
                     running ? 2 : 1);
    textStack_->setSpacing(running ? 8 : 3);

    fileName_ = new LPText(QString(), LP::font(14.5, LP::Weight::semibold), running ? runningName : LP::C::inkThird);
    fileName_->setWrapping(false);
    fileName_->setMaximumLines(1);
    fileName_->setObjectName("fileName");
    textStack_->addWidget(fileName_);

    if (running) {
        bar_ = new LPProgressBar(barValue(row_), 4);
        bar_->setObjectName("bar");
        textStack_->addWidget(bar_);
        detail_ = new LPText(QString(), LP::font(12.5), LP::C::inkThird);
        detail_->setWrapping(false);
        detail_->setMaximumLines(1);
        textStack_->addWidget(detail_);
        auto* cancel = new LPSecondaryButton(QString(), true);
        // Cancel reaches the processing through a static handler; with none installed the click
        // does nothing.
        connect(cancel, &QAbstractButton::clicked, this, [] {
            if (ProcessingQueueBridge::cancelAllHandler) ProcessingQueueBridge::cancelAllHandler();
        });
        button_ = cancel;
        trailing_->addSpacing(2);
        trailing_->addWidget(cancel);
        trailing_->addStretch();
    } else if (failed) {
        detail_ = new LPText(QString(), LP::font(13), LP::C::inkThird, 2.5);
        textStack_->addWidget(detail_);
        auto* remove = new LPQuietButton(QString(), false, LP::C::inkThird);
        // Remove hands the row's removal to the caller's callback, when one was given.
        connect(remove, &QAbstractButton::clicked, this, [this] {
            if (onDismiss_) onDismiss_();
        });
        button_ = remove;
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(14);
        buttons->addWidget(remove);
        buttons->addStretch();
        textStack_->addSpacing(4);
        textStack_->addLayout(buttons);
    } else {
        detail_ = new LPText(QString(), LP::font(12.5), LP::C::inkFourth);
        detail_->setWrapping(false);
        detail_->setMaximumLines(1);
        textStack_->addWidget(detail_);
    }
    // Each of the three branches creates detail_, so it is set here; button_ is null on a waiting
    // row.
    detail_->setObjectName("detail");
    if (button_) button_->setObjectName(running ? "cancel" : "remove");
    // update() repaints because the background colour depends on the kind.
    retext();
    update();
}

void WorkingRow::retext() {
    fileName_->setText(QString::fromStdString(row_.fileName));
    switch (row_.kind) {
        case QueueRow::Kind::running:
            detail_->setText(QString::fromStdString(stageLine(row_, localizer_.language())));
            // On a running row button_ is the Cancel button made by build(), so the cast matches
            // the kind.
            static_cast<QAbstractButton*>(button_)->setText(localizer_.text("Отменить", "Cancel"));
            break;
        case QueueRow::Kind::failed:
            detail_->setText(QString::fromStdString(row_.message));
            static_cast<QAbstractButton*>(button_)->setText(localizer_.text("Убрать из списка", "Remove from list"));
            break;
        // A waiting row has no button, only the detail text.
        case QueueRow::Kind::waiting: detail_->setText(localizer_.text("В очереди", "Queued")); break;
    }
}

void WorkingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Only a running row is tinted; waiting and failed rows use the plain paper colour.
    painter.fillRect(rect(), row_.kind == QueueRow::Kind::running ? LP::C::rowWorking : LP::C::paper);
}

}  // namespace lorvane
