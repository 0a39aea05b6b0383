/*
 * Sets up the environment for the embedded web engine before the application object exists. GPU
 * use is turned off through the Chromium flags variable, keeping any flags already there. For
 * root, the sandbox is turned off unless that variable is already set to any value.
 */
#include "Lorvane/Shell/WebEngineStart.h"

#include <QCoreApplication>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lorvane {

namespace {

constexpr const char* chromiumFlags = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char* disableSandbox = "QTWEBENGINE_DISABLE_SANDBOX";

// Matches `flag` only as a whole space-separated token. For example, in "--disable-gpu-x
// --disable-gpu" the first hit at 0 ends at 13, where a '-' follows, so the search resumes there
// and accepts the hit at 16.
bool hasFlag(const std::string& flags, const std::string& flag) {
    size_t at = 0;
    while ((at = flags.find(flag, at)) != std::string::npos) {
        const size_t end = at + flag.size();
        if ((at == 0 || flags[at - 1] == ' ') && (end == flags.size() || flags[end] == ' ')) return true;
        at = end;
    }
    return false;
}

}  // namespace

void setWebEngineVariables(uid_t user) {
    const char* current = std::getenv(chromiumFlags);
    std::string flags = current ? current : "";
    if (!hasFlag(flags, "--disable-gpu")) {
        // A space is added only between existing flags and the new one. The variable is written
        // only when the flag was missing.
        flags += flags.empty() ? "--disable-gpu" : " --disable-gpu";
        ::setenv(chromiumFlags, flags.c_str(), 1);
    }
    if (user == 0 && !std::getenv(disableSandbox)) ::setenv(disableSandbox, "1", 1);
}

void prepareWebEngine() {
    // Contexts must be shared before the QApplication is created for the web engine to work.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    setWebEngineVariables(::geteuid());
}

}  // namespace lorvane
