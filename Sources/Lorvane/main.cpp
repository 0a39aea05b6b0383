// The program entry: one executable for the window and the console commands.
#include "Lorvane/Program/ProgramEntry.h"
#include "Lorvane/Shell/InterfaceStart.h"
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Log/Diagnostics.h"

int main(int argc, char** argv) {
    // What the platform layer reports (a corrupt defaults file, say) goes to the application log.
    platform::setDiagnosticHandler([](const std::string& message) { lorvane::log(message); });
    const lorvane::Arguments arguments(argv, argv + argc);
    const lorvane::EntryOutcome outcome =
        lorvane::runProgramEntry(arguments, lorvane::ProgramCommands::standard(lorvane::startInterface));
    if (outcome.commandPath) lorvane::endCommandPath(outcome.status);
    return outcome.status;
}
