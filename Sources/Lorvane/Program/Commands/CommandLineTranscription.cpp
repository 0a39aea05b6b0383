/*
 * Runs a console transcription of one file with the program's standard set of services and returns
 * its exit status.
 */
#include "Lorvane/Program/Commands/CommandLineTranscription.h"

#include "Lorvane/Program/Console/ConsoleTranscription.h"

namespace lorvane {

int runCommandLineTranscription(const std::string& path, const Arguments& arguments) {
    return runConsoleTranscription(path, arguments, ConsoleTranscriptionServices::standard());
}

}  // namespace lorvane
