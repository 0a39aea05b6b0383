#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The installation's release file ("lorvane-release"): UTF-8, one KEY=value per
// line. It parses when every non-empty line has a non-empty key before its
// first "=", no key repeats and every byte is UTF-8. A value is the rest of its
// line as it stands (blanks included), so a line-oriented sed reads the same.
namespace platform {

std::optional<std::map<std::string, std::string>> parseReleaseFile(std::string_view text);

}  // namespace platform
