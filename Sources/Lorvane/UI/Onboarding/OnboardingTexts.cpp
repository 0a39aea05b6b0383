/*
 * Factories for first-run text widgets, created empty with no parent given. lead passes size ×
 * 0.55 as the fourth argument, for example 7.425 for 13.5 points.
 */
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"

#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"

namespace lorvane::onboarding {

LPText* heading() { return new LPText(QString(), LP::serifFont(25, LP::Weight::medium), LP::C::ink); }

LPText* lead(double size, const QColor& colour) { return new LPText(QString(), LP::font(size), colour, size * 0.55); }

LPText* note(const QColor& colour, double size) { return new LPText(QString(), LP::font(size), colour); }

}  // namespace lorvane::onboarding
