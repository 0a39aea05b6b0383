#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The first-run flow in the program's 1000 × 660 window, in Russian and
// English: the welcome page, the model page idle, downloading, failed and
// ready, and the closing page ("onboarding-<state>-<ru|en>.png"), saved in
// `folder` with the step dots, the model card and the closing badge checked
// pixel by pixel. False when a check fails.
bool saveOnboardingShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
