#pragma once

#include <chrono>
#include <string>

namespace vokaline {

class AppLogger;

// Writes "[Profiling] " + message + "\n" to standard error in one write,
// through the process's one writer of it (which keeps a standing progress
// line apart); a failed write is logged as a warning through `failureLogger`.
void writeProfilingLine(const std::string& message, const AppLogger& failureLogger);

// One number through a printf format in the C locale ("%.2f").
std::string printfNumber(const char* format, double value);

// Steady-clock nanoseconds ÷ 10^6.
double milliseconds(std::chrono::steady_clock::duration duration);

}  // namespace vokaline
