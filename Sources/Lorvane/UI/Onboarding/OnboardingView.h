#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class AppModel;

// The first-run flow at one step. `advance` is called with the step to store
// next. For now a plain page with the step's number and a button that moves on.
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    OnboardingView(AppModel& model, int step, std::function<void(int64_t)> advance);

    int step() const { return step_; }
    QAbstractButton* nextButton() const { return next_; }

private:
    int step_;
    std::function<void(int64_t)> advance_;
    QAbstractButton* next_;
};

}  // namespace lorvane
