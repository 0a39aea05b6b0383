/*
 * Sends each message to the system log through a handle fixed at construction, and echoes
 * warnings, errors and faults to standard error with a local timestamp. The default subsystem is
 * one process-wide string guarded by a mutex. A logger made from a category alone reads it once,
 * when the logger is constructed.
 */
#include "Vokaline/Shared/AppLogger.h"

#include "Platform/Log/StandardError.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vokaline {

namespace {

std::mutex defaultSubsystemMutex;
// A function-local static, so the string is built on first use and not during static
// initialisation.
std::string& defaultSubsystemStorage() {
    static std::string subsystem = "com.orrisant";
    return subsystem;
}

platform::SystemLogType systemLogType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return platform::SystemLogType::debug;
        case AppLogger::Level::info: return platform::SystemLogType::info;
        case AppLogger::Level::notice: return platform::SystemLogType::notice;
        // Warnings are filed under the system log's error type.
        case AppLogger::Level::warning: return platform::SystemLogType::error;
        case AppLogger::Level::error: return platform::SystemLogType::error;
        case AppLogger::Level::fault: return platform::SystemLogType::fault;
    }
    return platform::SystemLogType::error;
}

const char* levelWord(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return "DEBUG";
        case AppLogger::Level::info: return "INFO";
        case AppLogger::Level::notice: return "NOTICE";
        case AppLogger::Level::warning: return "WARN";
        case AppLogger::Level::error: return "ERROR";
        case AppLogger::Level::fault: return "FAULT";
    }
    return "ERROR";
}

// "HH:mm:ss.SSS" in local time.
std::string localClockTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is negative for times before the epoch, and the format call below adds 1000 to
    // it: −1500 ms leaves −500, which prints as 500.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds < 0 ? milliseconds + 1000 : milliseconds));
    return text;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    // The range is checked before the cast, so no enum value outside the six levels is produced.
    if (rawValue < 0 || rawValue > 5) return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(defaultSubsystemMutex);
    return defaultSubsystemStorage();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(defaultSubsystemMutex);
    defaultSubsystemStorage() = std::move(subsystem);
}

// The subsystem is copied here, so a later setDefaultSubsystem changes only loggers made after it.
AppLogger::AppLogger(std::string category) : osLogger_(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

void AppLogger::log(Level level, const std::string& message) const {
    osLogger_.log(systemLogType(level), message);
    if (level >= Level::warning) logToConsoleSynchronously(level, category(), message);
}

void AppLogger::logToConsoleSynchronously(Level level, const std::string& category, const std::string& message) {
    const std::string line =
        "[" + localClockTime() + "] [" + levelWord(level) + "] [Vokaline." + category + "] " + message + "\n";
    // When writing to standard error fails, the failure is reported on standard output and flushed
    // at once.
    if (const std::error_code error = platform::StandardError::shared().writeLines(line)) {
        const std::string failure = "Failed to write to stderr: " + error.message() + "\n";
        std::fwrite(failure.data(), 1, failure.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace vokaline
