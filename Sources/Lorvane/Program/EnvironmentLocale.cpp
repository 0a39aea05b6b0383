/*
 * Reads the user's locale name from the environment, trimmed to language and region.
 */
#include "Lorvane/Program/EnvironmentLocale.h"

#include <cstdlib>

namespace lorvane {

std::string environmentLocaleName() {
    const char* value = std::getenv("LC_ALL");
    // An empty LC_ALL counts as unset, so LANG is read instead.
    if (!value || !*value) value = std::getenv("LANG");
    if (!value) return {};
    std::string name(value);
    // With no '.' or '@', find_first_of gives npos and substr keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return {};
    return name;
}

}  // namespace lorvane
