/*
 * Helpers for profiling output: one prefixed line to standard error, one number formatted through
 * printf, and a steady-clock duration in milliseconds.
 */
#include "Vokaline/Diarizer/Offline/Utils/ProfilingLog.h"

#include "Platform/Log/StandardError.h"
#include "Vokaline/Shared/AppLogger.h"

#include <cstdio>

namespace vokaline {

void writeProfilingLine(const std::string& message, const AppLogger& failureLogger) {
    if (const std::error_code error = platform::StandardError::shared().writeLines("[Profiling] " + message + "\n"))
        failureLogger.warning("Failed to write profiling log: " + error.message());
}

std::string printfNumber(const char* format, double value) {
    char text[64];
    // snprintf cuts output past 63 characters and still null-terminates, so the buffer converts to
    // a string whole.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) / 1e6;
}

}  // namespace vokaline
