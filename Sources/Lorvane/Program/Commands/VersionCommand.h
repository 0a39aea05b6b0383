#pragma once

#include "Platform/MainBundle.h"

#include <cstdio>

namespace lorvane {

// "--version": "Lorvane " + the installation's short version, or "dev" when
// the program runs from no installation. Always 0.
int runVersion(const platform::MainBundle& bundle, std::FILE* output = stdout);

}  // namespace lorvane
