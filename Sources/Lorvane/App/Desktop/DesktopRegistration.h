#pragma once

#include "Platform/MainBundle.h"

#include <filesystem>

namespace lorvane {

// Makes the desktop offer the installation: copies its desktop entry, the two
// file managers' share actions and its icon (laid out below its share/) into
// `dataHome` under the same names, the program paths in them pointing at the
// installation's bin/. A file is written only when it is missing or differs,
// so an unchanged installation rewrites nothing. A file that cannot be written
// is logged in one line and the others are still written, and so is a file
// whose program the installation's bin/ does not hold; an installation
// whose path holds a line feed, or a program not run from an installation,
// registers nothing. The program is made the default handler of no type.
void registerDesktopFiles(const platform::MainBundle& installation, const std::filesystem::path& dataHome);

}  // namespace lorvane
