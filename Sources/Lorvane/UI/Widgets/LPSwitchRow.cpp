/*
 * Builds a titled on/off switch. LPSwitch paints a fixed 38×22 capsule track with a shadowed white
 * knob at the end that matches its checked state. LPSwitchRow puts the title and switch in a row,
 * with an optional note stacked below in a column. The switch's toggled signal is forwarded as the
 * row's own, while setOn writes under a signal blocker so the owner's writes are not echoed back.
 */
#include "Lorvane/UI/Widgets/LPSwitchRow.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lorvane {

namespace {

constexpr qreal knobInset = 2;
constexpr int titleGap = 8;
constexpr int switchNoteGap = 6;
constexpr qreal noteLineSpacing = 3;

}  // namespace

LPSwitch::LPSwitch(bool on, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void LPSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, 38, 22);
    LP::fillCapsule(painter, track, isChecked() ? LP::C::accent : LP::C::edgeControl);
    // The knob is 22 - 2·2 = 18 px across. When on, its left edge is at 38 - 2 - 18 = 18; when
    // off, it is at 2.
    const qreal diameter = track.height() - 2 * knobInset;
    const qreal left = isChecked() ? track.right() - knobInset - diameter : knobInset;
    const QRectF knob(left, knobInset, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 26));
    // A faint shadow, slightly wider than the knob and moved down by up to 0.75 px, is painted
    // first so the knob covers its top.
    painter.drawEllipse(knob.adjusted(-0.25, 0.25, 0.25, 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
}

LPSwitchRow::LPSwitchRow(const QString& title, bool isOn, const std::optional<QString>& note, QWidget* parent)
    : QWidget(parent), switch_(new LPSwitch(isOn)), title_(new QLabel(title)) {
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(LP::font(14));
    QPalette colours = title_->palette();
    colours.setColor(QPalette::WindowText, LP::C::ink);
    title_->setPalette(colours);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(switchNoteGap);
    auto* row = new QHBoxLayout;
    row->setSpacing(titleGap);
    row->addWidget(title_);
    row->addWidget(switch_);
    // The trailing stretch keeps the switch right after the title instead of pushing it to the far
    // end of the row.
    row->addStretch();
    column->addLayout(row);
    // The column layout exists by now, so a first note is added under the row.
    setNote(note);
    connect(switch_, &LPSwitch::toggled, this, &LPSwitchRow::toggled);
}

bool LPSwitchRow::isOn() const { return switch_->isChecked(); }

void LPSwitchRow::setOn(bool on) {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(on);
    switch_->update();
}

void LPSwitchRow::setTitle(const QString& title) { title_->setText(title); }

void LPSwitchRow::setNote(const std::optional<QString>& note) {
    if (!note) {
        // Deleting the note widget also takes it out of the layout, and noteText then returns
        // null.
        delete note_;
        note_ = nullptr;
        return;
    }
    if (!note_) {
        note_ = new LPText(QString(), LP::font(13), LP::C::inkThird, noteLineSpacing);
        layout()->addWidget(note_);
    }
    note_->setText(*note);
}

}  // namespace lorvane
