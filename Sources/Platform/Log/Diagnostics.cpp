#include "Platform/Log/Diagnostics.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex handlerMutex;
DiagnosticHandler installedHandler;
}  // namespace

DiagnosticHandler setDiagnosticHandler(DiagnosticHandler handler) {
    std::lock_guard lock(handlerMutex);
    std::swap(installedHandler, handler);
    return handler;
}

void reportDiagnostic(const std::string& message) {
    DiagnosticHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installedHandler;
    }
    if (handler) {
        handler(message);
        return;
    }
    const std::string line = message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace platform
