#pragma once

#include "Lorvane/UI/Onboarding/CentredStepPage.h"

namespace lorvane {

// The last page of the first-run flow: a check badge, "All set", where the
// transcripts go, and "Open the library", which ends the flow.
class ClosingPage : public CentredStepPage {
    Q_OBJECT

public:
    ClosingPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent = nullptr);

    QWidget* badge() const { return badge_; }
    QAbstractButton* openButton() const { return button(); }

private:
    ClosingPage(Localizer& localizer, QWidget* badge, std::function<void(int64_t)> advance, QWidget* parent);

    QWidget* badge_;
};

}  // namespace lorvane
