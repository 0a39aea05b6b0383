#pragma once

#include <QColor>

namespace lorvane {

class LPText;

// The texts the first-run pages are made of, empty until a page sets them.
namespace onboarding {

// A page's heading: the serif family at 25 points, medium, in ink.
LPText* heading();
// The paragraph under a heading, at `size` points, with extra line spacing.
LPText* lead(double size, const QColor& colour);
// A label, hint, note or footnote at `size` points.
LPText* note(const QColor& colour, double size = 12.5);

}  // namespace onboarding
}  // namespace lorvane
