#pragma once

#include <string>
#include <vector>

namespace lorvane {

// The lines of a text export as one document: joined with "\n", line breaks
// at both ends trimmed, one "\n" at the end.
std::string finishedTextDocument(const std::vector<std::string>& lines);

}  // namespace lorvane
