#include "Lorvane/VersionCommand.h"

#include "Lorvane/ConsoleStreams.h"

namespace lorvane {

// Prints the program name with the bundle's short version, or "dev" when it has none, and returns
// 0.
int runVersion(const platform::MainBundle& bundle, std::FILE* output) {
    writeLine(output, "Lorvane " + bundle.shortVersion().value_or("dev"));
    return 0;
}

}  // namespace lorvane
