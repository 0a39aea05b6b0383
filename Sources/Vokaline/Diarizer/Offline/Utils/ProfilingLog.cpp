#include "Vokaline/Diarizer/Offline/Utils/ProfilingLog.h"

#include "Vokaline/Shared/AppLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vokaline {

void writeProfilingLine(const std::string& message, const AppLogger& failureLogger) {
    const std::string line = "[Profiling] " + message + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) {
            failureLogger.warning(std::string("Failed to write profiling log: ") +
                                  (result < 0 ? std::strerror(errno) : "nothing was written"));
            return;
        }
        written += static_cast<size_t>(result);
    }
}

std::string printfNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) / 1e6;
}

}  // namespace vokaline
