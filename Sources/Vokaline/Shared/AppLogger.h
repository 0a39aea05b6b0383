#pragma once

#include "Platform/Log/SystemLog.h"

#include <optional>
#include <string>

namespace vokaline {

// The speech package's logger. Every message goes to the system log under the
// logger's subsystem and category; warnings, errors and faults are in addition
// written to standard error as one line:
//   "[HH:mm:ss.SSS] [WARN] [Vokaline.<category>] <message>\n"  (local time)
// Values are immutable and may be used from any thread.
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // The level of a raw value 0…5; anything else has none.
    static std::optional<Level> levelFromRawValue(int rawValue);

    // The subsystem of loggers made with AppLogger(category); "com.orrisant".
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

    void debug(const std::string& message) const { log(Level::debug, message); }
    void info(const std::string& message) const { log(Level::info, message); }
    void notice(const std::string& message) const { log(Level::notice, message); }
    void warning(const std::string& message) const { log(Level::warning, message); }
    void error(const std::string& message) const { log(Level::error, message); }
    void fault(const std::string& message) const { log(Level::fault, message); }

private:
    void log(Level level, const std::string& message) const;
    static void logToConsoleSynchronously(Level level, const std::string& category, const std::string& message);

    platform::SystemLogHandle osLogger_;
};

}  // namespace vokaline
