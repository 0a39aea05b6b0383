#include "Lorvane/UI/RootView.h"

namespace lorvane {

RootView::RootView(AppModel& model, int64_t onboardingStep, QWidget* parent)
    : QWidget(parent), model_(model), onboardingStep_(onboardingStep) {
    setObjectName(QStringLiteral("RootView"));
    setAutoFillBackground(true);
}

}  // namespace lorvane
