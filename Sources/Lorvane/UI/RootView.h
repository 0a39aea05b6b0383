#pragma once

#include <QWidget>
#include <cstdint>

namespace lorvane {

class AppModel;

// The main window's content: the screens over the application model. For now
// an empty area in the window's colours that the screens will fill.
class RootView : public QWidget {
    Q_OBJECT

public:
    RootView(AppModel& model, int64_t onboardingStep, QWidget* parent = nullptr);

    AppModel& model() const { return model_; }
    int64_t onboardingStep() const { return onboardingStep_; }

private:
    AppModel& model_;
    int64_t onboardingStep_;
};

}  // namespace lorvane
