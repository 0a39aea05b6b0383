#pragma once

#include <functional>
#include <string>

// Where the platform layer reports the few things worth a log line (a corrupt
// defaults file, for instance). By default a line goes to standard error; the
// program installs its own log at start-up and tests install a recorder.
namespace platform {

using DiagnosticHandler = std::function<void(const std::string& message)>;

// Replaces the handler; an empty handler restores the default. Returns the old one.
DiagnosticHandler setDiagnosticHandler(DiagnosticHandler handler);
void reportDiagnostic(const std::string& message);

}  // namespace platform
