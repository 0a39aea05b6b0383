/*
 * Prints the program name and the installation's short version, using "dev" when there is none,
 * and always reports success.
 */
#include "Lorvane/Program/Commands/VersionCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"

namespace lorvane {

int runVersion(const platform::MainBundle& bundle, std::FILE* output) {
    writeLine(output, "Lorvane " + bundle.shortVersion().value_or("dev"));
    return 0;
}

}  // namespace lorvane
