#pragma once

#include <string>

namespace platform {

// The number with `decimals` digits after a "." whatever the locale, rounded as
// printf's "%.Nf" rounds.
std::string fixedText(double value, int decimals);

}  // namespace platform
