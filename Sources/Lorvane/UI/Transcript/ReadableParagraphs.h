#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// The paragraphs of a readable text: every line between line feeds, trimmed
// of space separators, tabs and carriage returns at both ends; empty lines
// only separate.
std::vector<std::string> paragraphs(std::string_view readableText);

}  // namespace lorvane
