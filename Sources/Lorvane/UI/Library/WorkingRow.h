#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"

#include <QWidget>
#include <functional>
#include <string>

class QBoxLayout;

namespace lorvane {

class Localizer;
class LPProgressBar;
class LPText;
class SymbolIcon;

// The line under a running item's name: the stage, its percentage when the
// fraction is known and above 0 (rounded half away from zero), and a note when
// the stage sends the text to a language model.
std::string stageLine(const QueueRow& row, InterfaceLanguage language);

// A library row for a queue item that runs, waits or failed. A running row
// offers Cancel, which cancels all processing through the installed handler; a
// failed one shows its whole message and offers to take the item off the list.
// setRow() with a row of the same kind updates the texts and the bar in place.
class WorkingRow : public QWidget {
    Q_OBJECT

public:
    WorkingRow(const QueueRow& row, Localizer& localizer, std::function<void()> onDismiss, QWidget* parent = nullptr);

    void setRow(const QueueRow& row);
    const QueueRow& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void retext();
    void clear();

    QueueRow row_;
    Localizer& localizer_;
    std::function<void()> onDismiss_;
    QBoxLayout* textStack_ = nullptr;
    QBoxLayout* trailing_ = nullptr;
    SymbolIcon* icon_ = nullptr;
    LPText* fileName_ = nullptr;
    LPProgressBar* bar_ = nullptr;
    LPText* detail_ = nullptr;   // the stage line, "Queued" or the failure message
    QWidget* button_ = nullptr;  // Cancel or Remove from list
};

}  // namespace lorvane
