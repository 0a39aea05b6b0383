/*
 * Reads the short version from the main bundle, empty when it has none.
 */
#include "Platform/Bundle.h"

#include "Platform/MainBundle.h"

namespace platform::bundle {

std::string shortVersion() { return MainBundle::current().shortVersion().value_or(""); }

}  // namespace platform::bundle
