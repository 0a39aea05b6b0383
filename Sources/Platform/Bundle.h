#pragma once

#include <string>

// Facts about the running program that the desktop platform keeps in the
// application bundle's information dictionary.
namespace platform::bundle {

// The folder name under the user's data, state, cache and config folders.
inline constexpr const char* folderName = "Lorvane";
// The identifier, which is also the defaults domain of the program.
inline constexpr const char* identifier = "com.quarnesh.lorvane";

// The installation's short version ("0.1.0", MainBundle::current()); empty
// when the program does not run from an installation.
std::string shortVersion();

}  // namespace platform::bundle
