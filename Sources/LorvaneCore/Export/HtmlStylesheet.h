#pragma once

#include <string_view>

namespace lorvane {

// The page's whole stylesheet: custom properties, the rules for every class the
// exported page uses, then the narrow-screen and print rules. Ends with a line
// feed.
std::string_view htmlStylesheet();

}  // namespace lorvane
