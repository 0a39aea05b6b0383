/*
 * Writes a fixed message to standard error and returns 1, whatever the path and arguments are.
 */
#include "Lorvane/CommandLineTranscription.h"

#include "Lorvane/ConsoleStreams.h"

namespace lorvane {

int runCommandLineTranscription(const std::string&, const Arguments&) {
    writeLine(stderr, "Распознавание из командной строки ещё не готово.");
    return 1;
}

}  // namespace lorvane
