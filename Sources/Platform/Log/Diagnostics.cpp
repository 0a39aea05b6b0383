/*
 * Routes platform diagnostics to one replaceable, process-wide handler guarded by a mutex, and
 * falls back to the shared standard error when none is installed.
 */
#include "Platform/Log/Diagnostics.h"

#include "Platform/Log/StandardError.h"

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
        // The handler is copied under the lock and called outside it, so a handler that reports or
        // replaces handlers itself does not deadlock on the non-recursive mutex.
        handler = installedHandler;
    }
    if (handler) {
        handler(message);
        return;
    }
    StandardError::shared().writeLines(message);
}

}  // namespace platform
