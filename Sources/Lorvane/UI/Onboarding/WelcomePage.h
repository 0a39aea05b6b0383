#pragma once

#include "Lorvane/UI/Onboarding/CentredStepPage.h"

namespace lorvane {

class AppMark;

// The first page of the first-run flow: the application mark, the program's
// name, what it does and "Get started", which moves the flow to the model page.
class WelcomePage : public CentredStepPage {
    Q_OBJECT

public:
    WelcomePage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent = nullptr);

    AppMark* mark() const { return mark_; }
    QAbstractButton* startButton() const { return button(); }

private:
    WelcomePage(Localizer& localizer, AppMark* mark, std::function<void(int64_t)> advance, QWidget* parent);

    AppMark* mark_;
};

}  // namespace lorvane
