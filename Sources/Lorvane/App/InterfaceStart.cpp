/*
 * Ignores the paths it is given, prints one line to standard error and returns exit status 1.
 */
#include "Lorvane/App/InterfaceStart.h"

#include "Lorvane/ConsoleStreams.h"

namespace lorvane {

int startInterface(const std::vector<std::filesystem::path>&) {
    writeLine(stderr, "Окно программы ещё не готово — пока работают только команды командной строки.");
    return 1;
}

}  // namespace lorvane
