// The program entry. For now it answers --version; every other command line
// gets the usage line and exit status 2.
#include "LorvaneCore/Log/Logger.h"
#include "Platform/Bundle.h"
#include "Platform/Log/Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // What the platform layer reports (a corrupt defaults file, say) goes to the application log.
    platform::setDiagnosticHandler([](const std::string& message) { lorvane::log(message); });
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
        std::string version = platform::bundle::shortVersion();
        if (version.empty()) version = "dev";
        std::printf("Lorvane %s\n", version.c_str());
        return 0;
    }
    std::fputs("Использование: lorvane --version\n", stderr);
    return 2;
}
