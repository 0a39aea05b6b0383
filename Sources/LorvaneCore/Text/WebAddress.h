#pragma once

#include <string_view>

namespace lorvane {

// Whether the text is an address the program's HTTP clients can use: the
// scheme "http" or "https" (any letter case), "://", a non-empty host part and
// no blanks or control characters anywhere.
bool isWebAddress(std::string_view text);

}  // namespace lorvane
