#pragma once

#include "Lorvane/UI/Onboarding/OnboardingServices.h"

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class AppModel;
class OnboardingDots;

// The first-run flow at one step, filling the window on paper: an empty band
// at the top, the step's page centred in the room left, and the step dots at
// the bottom. It keeps no state: `advance` is called with the step to store
// next, and the owner builds a new view for it. Steps outside 0 to 3 show no
// page (4 keeps the last dot lit).
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    static constexpr int topBand = 52;

    OnboardingView(AppModel& model, int step, std::function<void(int64_t)> advance,
                   OnboardingServices services = OnboardingServices::standard());

    int step() const { return step_; }
    // The step's page, none for a step without one.
    QWidget* page() const { return page_; }
    // Where pages go: everything between the top band and the dots.
    QWidget* pageArea() const { return pageArea_; }
    OnboardingDots* dots() const { return dots_; }
    // The page's control that moves the flow to the next step.
    QAbstractButton* nextButton() const { return next_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int step_;
    QWidget* pageArea_;
    QWidget* page_ = nullptr;
    OnboardingDots* dots_;
    QAbstractButton* next_ = nullptr;
};

}  // namespace lorvane
