#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The pieces with the separator between each two ("a", "", "b" with "\n" gives "a\n\nb").
std::string joinedText(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace platform
