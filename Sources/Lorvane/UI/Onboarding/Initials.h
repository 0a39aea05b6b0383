#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// The initials of a chat's name for its avatar: the first character (a whole
// grapheme) of each of the first two pieces between blanks (U+0020 only;
// empty pieces dropped), upper-cased by the root locale's full mapping, so
// "ß" gives "SS". "?" when the name has no piece at all.
std::string initials(std::string_view name);

}  // namespace lorvane
