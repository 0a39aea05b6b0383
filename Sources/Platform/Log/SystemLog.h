#pragma once

#include <memory>
#include <string>

// The system log: messages filed under a subsystem and a category, each with a
// type. The default sink writes through syslog(3); tests install a recording
// sink (RecordingSystemLog.h) to see what was logged.
namespace platform {

enum class SystemLogType { debug, info, notice, error, fault };

class SystemLogSink {
public:
    virtual ~SystemLogSink() = default;
    virtual bool isEnabled(SystemLogType type) const = 0;
    virtual void write(SystemLogType type, const std::string& subsystem, const std::string& category,
                       const std::string& message) = 0;
};

// Writes through syslog(3): debug → LOG_DEBUG, info → LOG_INFO, notice → LOG_NOTICE,
// error → LOG_ERR, fault → LOG_CRIT, as "[subsystem:category] message". A type is
// enabled when the process's syslog mask (setlogmask) lets its priority through.
class SyslogSink : public SystemLogSink {
public:
    bool isEnabled(SystemLogType type) const override;
    void write(SystemLogType type, const std::string& subsystem, const std::string& category,
               const std::string& message) override;
};

// The sink every system-log handle writes to, shared by the whole process.
std::shared_ptr<SystemLogSink> currentSystemLogSink();
// Replaces the sink (nullptr restores the syslog sink); returns the previous one.
std::shared_ptr<SystemLogSink> installSystemLogSink(std::shared_ptr<SystemLogSink> sink);

// A handle on the system log for one subsystem and category. It looks up the
// process's sink at each write, so a sink installed later still sees it.
class SystemLogHandle {
public:
    SystemLogHandle(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Writes the message when the sink has the type enabled; returns whether it did.
    bool log(SystemLogType type, const std::string& message) const;

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
