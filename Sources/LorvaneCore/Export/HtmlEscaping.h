#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Text placed in an exported page: "&", "<", ">" and the double quote become
// entities; the apostrophe and everything else stay as they are.
std::string escapeHtml(std::string_view text);
void appendEscapedHtml(std::string& output, std::string_view text);

}  // namespace lorvane
