/*
 * Finds switches and the value after them by exact string equality; when a switch repeats, only
 * its first occurrence is used.
 */
#include "Lorvane/Program/CommandLineArguments.h"

#include <algorithm>

namespace lorvane {

bool hasSwitch(const Arguments& arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

std::optional<std::string> valueAfter(const Arguments& arguments, std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

std::optional<std::string> valueAfterUnlessSwitch(const Arguments& arguments, std::string_view name) {
    std::optional<std::string> value = valueAfter(arguments, name);
    // So {"prog", "--render-html", "--x"} gives none rather than "--x", while valueAfter would
    // give "--x".
    if (value && value->starts_with("--")) return std::nullopt;
    return value;
}

}  // namespace lorvane
