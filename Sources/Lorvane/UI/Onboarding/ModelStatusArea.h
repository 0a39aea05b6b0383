#pragma once

#include "LorvaneCore/Speech/EngineReadiness.h"

#include <QWidget>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPProgressBar;
class LPSpinner;
class LPText;
class SymbolIcon;

// How far the speech model's preparation has come, on the model page: a line
// for idle, a bar and a line while downloading or verifying, a spinner while
// loading or warming up, a check when ready, and the host's message with
// "Try again" after a failure. Its content starts at the top; the page gives
// it a slot of `slotHeight` whatever it shows.
class ModelStatusArea : public QWidget {
    Q_OBJECT

public:
    static constexpr int slotHeight = 44;

    explicit ModelStatusArea(Localizer& localizer, QWidget* parent = nullptr);

    // A download names the model's listed size once the readiness carries it.
    void setReadiness(const EngineReadiness& readiness);
    const EngineReadiness& readiness() const { return readiness_; }

    // The part of the download shown for a reported fraction: 0 for a value
    // that is not a number, else the fraction kept within 0 to 1.
    static double shownFraction(double fraction);
    // The percentage written for it: the shown fraction × 100, halves away from zero.
    static long percentOf(double fraction);

    LPProgressBar* bar() const { return bar_; }
    LPText* line() const { return line_; }
    LPSpinner* spinner() const { return spinner_; }
    SymbolIcon* readyMark() const { return readyMark_; }
    LPText* failure() const { return failure_; }
    QAbstractButton* retryButton() const { return retry_; }

signals:
    void retryRequested();

private:
    void redraw();

    Localizer& localizer_;
    EngineReadiness readiness_;
    LPProgressBar* bar_;
    LPSpinner* spinner_;
    SymbolIcon* readyMark_;
    LPText* line_;
    LPText* failure_;
    QAbstractButton* retry_;
};

}  // namespace lorvane
