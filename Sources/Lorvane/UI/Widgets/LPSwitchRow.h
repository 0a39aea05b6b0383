#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace lorvane {

class LPText;

// An on/off switch, painted: a rounded track (accent when on, the control
// edge colour when off) with a white knob that moves at once when clicked.
class LPSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit LPSwitch(bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled switch with an optional note under it. A click on the switch
// reports the new value through `toggled`; the owner's own writes through
// setOn are not reported back.
class LPSwitchRow : public QWidget {
    Q_OBJECT

public:
    LPSwitchRow(const QString& title, bool isOn, const std::optional<QString>& note = std::nullopt,
                QWidget* parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    void setTitle(const QString& title);
    void setNote(const std::optional<QString>& note);

    LPSwitch* switchControl() const { return switch_; }
    // Null while the row has no note.
    LPText* noteText() const { return note_; }

signals:
    void toggled(bool on);

private:
    LPSwitch* switch_;
    QLabel* title_;
    LPText* note_ = nullptr;
};

}  // namespace lorvane
