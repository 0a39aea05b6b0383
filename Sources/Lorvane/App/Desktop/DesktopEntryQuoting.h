#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// A value of type string in a desktop entry: "\" written "\\", a tab "\t", a
// carriage return "\r" and a line feed "\n".
std::string desktopEntryString(std::string_view value);

// One argument of an Exec line (a program's path): in double quotes with ",
// `, $ and \ escaped, every % doubled, then written as a string value.
std::string desktopEntryExecArgument(std::string_view value);

}  // namespace lorvane
