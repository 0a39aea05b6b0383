#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The process's arguments, the program path first.
using Arguments = std::vector<std::string>;

// Some element equals the switch exactly.
bool hasSwitch(const Arguments& arguments, std::string_view name);

// The argument right after the first occurrence of the switch, whatever it
// begins with; none when the switch is missing or last.
std::optional<std::string> valueAfter(const Arguments& arguments, std::string_view name);

// The same, but a following argument that begins with "--" does not count.
std::optional<std::string> valueAfterUnlessSwitch(const Arguments& arguments, std::string_view name);

}  // namespace lorvane
