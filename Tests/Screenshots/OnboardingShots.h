#pragma once

#include <QString>

namespace lorvane {

class Localizer;

// The first-run flow in the program's 1000 × 660 window, in Russian and
// English: the welcome page, the model page idle, downloading, failed and
// ready, the Telegram page's token form, wait, candidate and network failure
// over a scripted bot, and the closing page ("onboarding-<state>-<ru|en>.png"),
// saved in `folder` with the step dots, the model card, the Telegram badge's
// dot, the candidate's avatar and the closing badge checked pixel by pixel.
// False when a check fails.
bool saveOnboardingShots(Localizer& localizer, const QString& folder);

}  // namespace lorvane
